#pragma once

#include <cstdint>

struct Door;

// Returns after n seconds of the door's one-second clock; polls nothing meanwhile.
void Wait(Door& door, int16_t seconds);
