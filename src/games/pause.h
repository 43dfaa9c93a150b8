// The games' pause: the delay, counted in ticks of the system timer, that paces the dice's
// rolls and the cards' deals.
#pragma once

#include <cstdint>

struct Door;

// Waits for `n` ticks of the system timer (about 18.2 a second); the first may come at once.
void WaitTicks(Door& door, int16_t n);
