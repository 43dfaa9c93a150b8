#pragma once

#include <cstdint>

struct Door;

// The local time as seconds since 1 January 1970, in one-second steps.
int32_t GetTime(Door& door);
