#pragma once
#include <cstdint>
struct Door;
void PlayHighLowDice(Door& door);
void WaitTicks(Door& door, int16_t n);
