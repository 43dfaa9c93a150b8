#pragma once

#include <cstdint>

struct Door;

// With 1: remembers the start of sysop time. Otherwise: gives the minutes since then back.
void TimCred(Door& door, int16_t flag);
