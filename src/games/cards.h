// The card model of the card games: a card, the ordered deck of 52, the shuffle and the rank
// texts of the card pictures.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct Door;

struct Card {
  int16_t Rank = 0;  // 1 ace to 13 king; 0 shows the card face down
  std::string
      Suit;  // "\x03" hearts, "\x04" diamonds, "\x05" clubs, "\x06" spades; empty: face down
};

// Cards 1 to 52 (entry 0 unused).
using Deck = std::array<Card, 53>;

// Hearts ace to king, then diamonds, clubs and spades.
void InitDeck(Deck& deck);
// The 1000 exchanges of the shuffle: two card positions drawn from 1..52, then swapped.
void ShuffleCards(Door& door, Deck& deck);
// "A", "J", "Q", "K", or the number.
std::string RankText(int16_t rank);
