// Lucky 13 Cards: the caller and the dealer get 13 cards each, turned up a pair at a time; the
// difference of the two scores is won or lost in minutes.
#pragma once

#include <array>
#include <cstdint>

#include "games/cards.h"

struct Door;

// Cards 1 to 13 of one side (entry 0 unused).
using Lucky13Hand = std::array<Card, 14>;

void PlayLucky13(Door& door);
// Deck card k goes to the caller's hand when k is odd and to the dealer's when it is even, as
// that hand's next card.
void DealCard(const Deck& deck, int16_t k, int16_t& callerCount, int16_t& dealerCount,
              Lucky13Hand& callerHand, Lucky13Hand& dealerHand);
// Turns up the k-th card of each hand, each after a short pause, adding its points (kings,
// queens and jacks 10, the rest their face value) to that side's score.
void ShowCardPair(Door& door, int16_t k, Lucky13Hand& callerHand, Lucky13Hand& dealerHand,
                  int16_t& callerScore, int16_t& dealerScore);
// Redraws the two score numbers.
void ShowScores(Door& door, int16_t callerScore, int16_t dealerScore);
