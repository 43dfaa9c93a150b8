// The class of a Video Poker hand and its pay multiplier.
#pragma once

#include <array>
#include <string>

#include "games/cards.h"

// Sorts cards 1 to 5 of the hand by rank, highest first (stable), and names the hand's class:
// "Royal Flush" 100 down to "No Winner" 0.
void EvaluatePokerHand(std::array<Card, 6>& hand, std::string& name, double& multiplier);
