// 32-bit signed sums and differences that wrap around as the generator's arithmetic does,
// computed on unsigned values so that no signed overflow can occur. Entries of the generator
// stay in 0..999,999,999 for seed texts of codes below 123; other characters seed entries
// above that range, and their differences may then wrap.
#pragma once

#include <cstdint>

inline int32_t Subtract32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
