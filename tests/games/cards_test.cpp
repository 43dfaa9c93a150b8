/*
 * Checks a deck of 52 cards: the order it starts in, the text shown for each rank, and what the
 * shuffle does to it. Cards are addressed from 1 to 52, and each shuffle starts from a deck that
 * InitDeck has filled, since the shuffle only moves the cards it is given. Seeded generators make
 * the runs repeatable, and a second door with the same seed replays the draws the shuffle is
 * expected to take.
 */
#include "games/cards.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "door/random.h"
#include "support/quietmachine.h"

namespace {

using Machine = rig::QuietMachine;

TEST(InitDeckTest, HeartsDiamondsClubsSpadesAceToKing) {
  struct Case {
    size_t Number;
    int16_t Rank;
    const char* Suit;
  };
  // Each suit takes 13 numbers in a row, so card 20 is 13 + 7, the seven of the second suit.
  const Case cases[] = {{1, 1, "\x03"},   {13, 13, "\x03"}, {14, 1, "\x04"},
                        {26, 13, "\x04"}, {27, 1, "\x05"},  {39, 13, "\x05"},
                        {40, 1, "\x06"},  {52, 13, "\x06"}, {20, 7, "\x04"}};
  Deck deck;
  InitDeck(deck);
  for (const Case& c : cases) {
    EXPECT_EQ(deck[c.Number].Rank, c.Rank) << "card " << c.Number;
    EXPECT_EQ(deck[c.Number].Suit, c.Suit) << "card " << c.Number;
  }
}

TEST(RankTextTest, LettersForAceAndFaces) {
  const std::array<const char*, 14> texts = {"0", "A", "2", "3",  "4", "5", "6",
                                             "7", "8", "9", "10", "J", "Q", "K"};
  for (int16_t rank = 0; rank <= 13; ++rank) EXPECT_EQ(RankText(rank), texts[rank]);
}

// Where the card of this rank and suit lies in the deck; 0 when the deck lacks it.
size_t PositionOf(const Deck& deck, int16_t rank, const std::string& suit) {
  for (size_t n = 1; n <= 52; ++n) {
    if (deck[n].Rank == rank && deck[n].Suit == suit) return n;
  }
  // 0 can stand for a missing card because positions start at 1.
  return 0;
}

TEST(ShuffleCardsTest, KeepsEveryCardOnce) {
  Machine m;
  RandomSeed(m.door, "12-21-1990 14:05:09 50709.25");
  Deck deck;
  InitDeck(deck);
  ShuffleCards(m.door, deck);
  Deck ordered;
  InitDeck(ordered);
  int moved = 0;
  for (size_t n = 1; n <= 52; ++n) {
    EXPECT_NE(PositionOf(deck, ordered[n].Rank, ordered[n].Suit), 0u) << "card " << n;
    if (deck[n].Rank != ordered[n].Rank || deck[n].Suit != ordered[n].Suit) ++moved;
  }
  EXPECT_GT(moved, 40);
}

TEST(ShuffleCardsTest, TakesTwoThousandDrawsOfPositions) {
  Machine a, b;
  RandomSeed(a.door, "seed");
  RandomSeed(b.door, "seed");
  Deck deck;
  InitDeck(deck);
  Deck expected = deck;
  ShuffleCards(a.door, deck);
  for (int n = 0; n < 1000; ++n) {
    const int16_t i = GetRand(b.door, 1, 52);
    const int16_t j = GetRand(b.door, 1, 52);
    std::swap(expected[static_cast<size_t>(i)], expected[static_cast<size_t>(j)]);
  }
  for (size_t n = 1; n <= 52; ++n) {
    EXPECT_EQ(deck[n].Rank, expected[n].Rank) << "card " << n;
    EXPECT_EQ(deck[n].Suit, expected[n].Suit) << "card " << n;
  }
  // Equal next draws show that the shuffle took exactly 2000, no more and no fewer.
  EXPECT_EQ(Random1(a.door), Random1(b.door));
}

// Chi-square at the 0.1% level over the 52 places the ace of hearts can end in.
TEST(ShuffleCardsTest, AceOfHeartsEndsAnywhereAlike) {
  Machine m;
  RandomSeed(m.door, "12-21-1990 14:05:09 50709.25");
  constexpr int kShuffles = 5200;  // 100 a place
  // Slot 0 is left for an ace that was not found, so positions can be used as indexes directly.
  std::array<int, 53> counts{};
  Deck deck;
  for (int n = 0; n < kShuffles; ++n) {
    InitDeck(deck);
    ShuffleCards(m.door, deck);
    ++counts[PositionOf(deck, 1, "\x03")];
  }
  const double expected = kShuffles / 52.0;
  double chiSquare = 0;
  for (size_t position = 1; position <= 52; ++position) {
    const double d = counts[position] - expected;
    chiSquare += d * d / expected;
  }
  EXPECT_LT(chiSquare, 87.97);  // 51 degrees of freedom
}

}  // namespace
