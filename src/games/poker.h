// Video Poker: draw poker against a pay table, staking minutes.
#pragma once

#include <cstdint>
#include <string>

struct Door;

void PlayVideoPoker(Door& door);
// After a short pause, card k of the hand face up at row 8, column 15k - 8.
void ShowPokerCard(Door& door, int16_t k, int16_t rank, std::string& suit);
