// The card pictures and the shuffle on the screen, shared by Lucky 13 Cards and Video Poker.
#pragma once

#include <cstdint>
#include <string>

#include "games/cards.h"

struct Door;

// Shuffles the deck in place, then shows "Shuffling" at `row`, column 35 and wipes it.
void ShuffleDeck(Door& door, Deck& deck, int16_t row);
// One card picture, 5 columns by 3 rows, with its top left corner at (row, column): face up in
// the colours of its suit, or face down when the rank is 0 or the suit empty, in which case the
// suit is set to one blank.
void DrawCard(Door& door, int16_t rank, std::string& suit, int16_t row, int16_t column);
// After a hand: the time left and "Game Over : " on row 22, a key, and the prompt erased.
void ShowGameOver(Door& door);
