/*
 * Sorts five cards by rank and tests the sorted ranks and the suits for each class of hand, then
 * takes the first class that fits, from the highest pay to the lowest. The sort comes first
 * because every rank test relies on equal ranks lying side by side.
 */
#include "games/pokerhand.h"

#include <utility>

void EvaluatePokerHand(std::array<Card, 6>& hand, std::string& name, double& multiplier) {
  // Bubble sort, swapping neighbours only when the first is lower: equal ranks keep their order.
  for (size_t pass = 1; pass < 5; ++pass) {
    // Each pass sinks the lowest remaining card to the end, so the next can stop one pair earlier.
    for (size_t k = 1; k <= 5 - pass; ++k) {
      if (hand[k].Rank < hand[k + 1].Rank) std::swap(hand[k], hand[k + 1]);
    }
  }
  const int r1 = hand[1].Rank;
  const int r2 = hand[2].Rank;
  const int r3 = hand[3].Rank;
  const int r4 = hand[4].Rank;
  const int r5 = hand[5].Rank;

  const bool flush = hand[1].Suit == hand[2].Suit && hand[2].Suit == hand[3].Suit &&
                     hand[3].Suit == hand[4].Suit && hand[4].Suit == hand[5].Suit;
  // The ace has rank 1, so 5 4 3 2 1 is a run.
  const bool run = r1 - 1 == r2 && r2 - 1 == r3 && r3 - 1 == r4 && r4 - 1 == r5;
  const bool topRun = r1 == 13 && r2 == 12 && r3 == 11 && r4 == 10 && r5 == 1;
  const bool four = (r1 == r2 && r2 == r3 && r3 == r4) || (r2 == r3 && r3 == r4 && r4 == r5);
  const bool full = (r1 == r2 && r3 == r4 && r4 == r5) || (r1 == r2 && r2 == r3 && r4 == r5);
  const bool three = (r1 == r2 && r2 == r3) || (r2 == r3 && r3 == r4) || (r3 == r4 && r4 == r5);
  const bool twoPairs = (r1 == r2 && r3 == r4) || (r2 == r3 && r4 == r5) || (r1 == r2 && r4 == r5);
  const bool aces = r4 == 1 && r5 == 1;

  // The order matters, as the tests overlap: 9 9 9 4 4 is full, three and twoPairs at once.
  if (topRun && flush) {
    name = "Royal Flush";
    multiplier = 100;
  } else if (run && flush) {
    name = "Straight Flush";
    multiplier = 50;
  } else if (four) {
    name = "4 Of A Kind";
    multiplier = 25;
  } else if (full) {
    name = "Full House";
    multiplier = 15;
  } else if (flush) {
    name = "Flush";
    multiplier = 10;
  } else if (run) {
    name = "Straight";
    multiplier = 5;
  } else if (three) {
    name = "3 Of A Kind";
    multiplier = 3;
  } else if (twoPairs) {
    name = "Two Pair";
    multiplier = 1;
  } else if (aces) {
    name = "Pair Of Aces";
    multiplier = 0.5;
  } else {
    name = "No Winner";
    multiplier = 0;
  }
}
