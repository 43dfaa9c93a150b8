/*
 * Fills, shuffles and labels the deck; InitDeck must have filled positions 1 to 52 before
 * ShuffleCards mixes them.
 */
#include "games/cards.h"

#include <utility>

#include "door/random.h"

void InitDeck(Deck& deck) {
  for (int16_t s = 1; s <= 4; ++s) {
    for (int16_t r = 1; r <= 13; ++r) {
      // Suit 2, rank 3 goes to 13 * 1 + 3 = 16.
      Card& card = deck[static_cast<size_t>(13 * (s - 1) + r)];
      card.Rank = r;
      card.Suit = std::string(1, static_cast<char>(s + 2));
    }
  }
}

void ShuffleCards(Door& door, Deck& deck) {
  for (int n = 0; n < 1000; ++n) {
    const int16_t i = GetRand(door, 1, 52);
    const int16_t j = GetRand(door, 1, 52);
    // Both draws may give the same position; that exchange changes nothing.
    std::swap(deck[static_cast<size_t>(i)], deck[static_cast<size_t>(j)]);
  }
}

std::string RankText(int16_t rank) {
  switch (rank) {
    case 1:
      return "A";
    case 11:
      return "J";
    case 12:
      return "Q";
    case 13:
      return "K";
    default:
      return std::to_string(rank);
  }
}
