// RANDOM, RANDOM1 and GETRAND: the door's one random number generator, a subtractive lagged
// generator over the modulus 1,000,000,000 whose outputs pass through a 42-slot shuffle table.
// Its state is door.Random; it is seeded once, at the end of door start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Door;

// Seeds the generator from the date, the time of day and the seconds since midnight.
void Random(Door& door);
// Fills door.Random from the seed text.
void RandomSeed(Door& door, std::string_view seedText);
// One step: a number in 0..999,999,999.
int32_t Random1(Door& door);
// A number in lo..hi (lo no greater than hi) from exactly one step.
int16_t GetRand(Door& door, int16_t lo, int16_t hi);

// A single-precision real in decimal as the seed text carries it: a leading blank for a
// number that is not negative, at most 7 significant digits, no trailing zeros, no decimal
// point for a whole number and no 0 before it below 1 (" 754.25", " 754", " .5"). Always in
// fixed notation: the seconds of a day never need an exponent.
std::string SingleToText(float value);
