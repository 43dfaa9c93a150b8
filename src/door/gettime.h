#pragma once

#include <cstdint>

struct Door;

// GETTIME: the door's clock in one-second steps, for the time that passes (elapsed time, the
// minutes left, the inactivity limit, the time given back, the delays). It counts the machine's
// steady clock, not the time of day, so that no change of the time of day (daylight-saving
// time, a clock set) gives or takes a minute. Only its differences mean anything.
int32_t GetTime(Door& door);
