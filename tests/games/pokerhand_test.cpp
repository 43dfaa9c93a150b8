/*
 * Checks how five cards are classed and paid, and the order in which the evaluation leaves them.
 * Hands are written as short text: Hand turns it into cards, EvaluatePokerHand works on them in
 * place, and Text turns the sorted result back for comparison. Both helpers rely on the same rank
 * and suit letters in the same order, and on slot 0 of the array being unused.
 */
#include "games/pokerhand.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

#include "games/cards.h"

namespace {

// A hand written as five cards of rank (A 2..9 T J Q K) and suit (H D C S): "KH QH JH TH AH".
std::array<Card, 6> Hand(const std::string& text) {
  // The place in the string plus 1 is the rank, so the ace is 1 and the king 13; suits count from
  // character 3. "TH" becomes rank 10 with suit "\x03".
  const std::string ranks = "A23456789TJQK";
  const std::string suits = "HDCS";
  std::array<Card, 6> hand;
  std::istringstream cards(text);
  std::string card;
  for (size_t k = 1; k <= 5 && cards >> card; ++k) {
    hand[k].Rank = static_cast<int16_t>(ranks.find(card[0]) + 1);
    hand[k].Suit = std::string(1, static_cast<char>(suits.find(card[1]) + 3));
  }
  return hand;
}

// Reverses Hand. Every card needs a rank of 1 to 13 and a suit character of 3 to 6, since these
// index the strings unchecked.
std::string Text(const std::array<Card, 6>& hand) {
  const std::string ranks = "A23456789TJQK";
  const std::string suits = "HDCS";
  std::string text;
  for (size_t k = 1; k <= 5; ++k) {
    if (k > 1) text += ' ';
    text += ranks[static_cast<size_t>(hand[k].Rank - 1)];
    text += suits[static_cast<size_t>(hand[k].Suit[0] - 3)];
  }
  return text;
}

struct HandCase {
  const char* Cards;
  const char* Name;
  double Multiplier;
};

TEST(EvaluatePokerHandTest, NamesTheClassAndItsPay) {
  const HandCase cases[] = {
      {"KH QH JH TH AH", "Royal Flush", 100},
      {"AH TH QH KH JH", "Royal Flush", 100},
      {"5S 4S 3S 2S AS", "Straight Flush", 50},
      {"9D TD 8D JD 7D", "Straight Flush", 50},
      {"5S 4H 3S 2C AD", "Straight", 5},
      {"KH QS JH TD 9C", "Straight", 5},
      {"KH QS JH TD AC", "No Winner", 0},
      {"QH KS AH 2D 3C", "No Winner", 0},
      // The four above its kicker and below it (sorted: 9 9 9 9 2 and K 2 2 2 2).
      {"9H 9D 9C 9S 2H", "4 Of A Kind", 25},
      {"2H 9D 9C 9S 9H", "4 Of A Kind", 25},
      {"2H 2D KC 2S 2C", "4 Of A Kind", 25},
      {"AH AD AC AS KH", "4 Of A Kind", 25},
      // The triple above the pair and below it (sorted: 9 9 9 2 2 and K K 3 3 3).
      {"9H 9D 9C 2S 2H", "Full House", 15},
      {"2H 9D 2C 9S 9H", "Full House", 15},
      {"3H 3D 3C KS KH", "Full House", 15},
      {"KH KD 3C 3S 3H", "Full House", 15},
      {"AH AD AC KS KH", "Full House", 15},
      {"AH AD KC KS KH", "Full House", 15},
      {"2C 7C 9C JC KC", "Flush", 10},
      // The triple in each place of the sorted hand; aces sort last.
      {"7H 7D 7C AS 2H", "3 Of A Kind", 3},
      {"KH KD KC 5S 2H", "3 Of A Kind", 3},
      {"KH 8D 8C 8S 5H", "3 Of A Kind", 3},
      {"KH QD 5C 5S 5H", "3 Of A Kind", 3},
      {"AH KD AC 5S AS", "3 Of A Kind", 3},
      {"AH AD 2C 2S 9H", "Two Pair", 1},
      {"9H 5D 5C 2S 9D", "Two Pair", 1},
      {"KH 9D 9C 5S 5H", "Two Pair", 1},
      {"KH KD 9C 5S 5H", "Two Pair", 1},
      {"AH AD KC QS 9H", "Pair Of Aces", 0.5},
      {"KH KD 9C 5S 2H", "No Winner", 0},
      {"2H 4D 6C 8S TH", "No Winner", 0},
  };
  for (const HandCase& c : cases) {
    std::array<Card, 6> hand = Hand(c.Cards);
    // Neither start value is a valid result, so a hand for which the function leaves an output
    // alone fails, "No Winner" with its 0 included.
    std::string name = "unset";
    double multiplier = -1;
    EvaluatePokerHand(hand, name, multiplier);
    EXPECT_EQ(name, c.Name) << c.Cards;
    EXPECT_EQ(multiplier, c.Multiplier) << c.Cards;
  }
}

TEST(EvaluatePokerHandTest, LeavesTheHandSortedHighestFirstKeepingEqualRanksInOrder) {
  struct SortCase {
    const char* Cards;
    const char* Sorted;
  };
  // Aces count as 1 and so end up last. In the first hand 7S was dealt before 7H and stays before
  // it.
  const SortCase cases[] = {
      {"2H KD AC 7S 7H", "KD 7S 7H 2H AC"},
      {"7H 7S 7D 7C AS", "7H 7S 7D 7C AS"},
      {"AS 3H AH 3C QD", "QD 3H 3C AS AH"},
  };
  for (const SortCase& c : cases) {
    std::array<Card, 6> hand = Hand(c.Cards);
    std::string name;
    double multiplier = 0;
    EvaluatePokerHand(hand, name, multiplier);
    EXPECT_EQ(Text(hand), c.Sorted) << c.Cards;
  }
}

}  // namespace
