// RANDOM, RANDOM1 and GETRAND: the door's one random number generator, a subtractive lagged
// generator over the modulus 1,000,000,000 whose outputs pass through a 42-slot shuffle table.
// Its state is door.Random; it is seeded once, at the end of door start-up, from the kernel's
// random source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Door;

// Seeds the generator with a seed text of random characters: what the door deals cannot be
// known from the clock, nor from another door started at the same moment.
void Random(Door& door);
// Fills door.Random from the seed text.
void RandomSeed(Door& door, std::string_view seedText);
// One step: a number in 0..999,999,999.
int32_t Random1(Door& door);
// A number in lo..hi (lo no greater than hi) from exactly one step.
int16_t GetRand(Door& door, int16_t lo, int16_t hi);
