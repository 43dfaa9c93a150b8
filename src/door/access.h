#pragma once

#include <cstdint>
#include <string_view>

struct Door;

// Access's answer for a file that cannot be opened for reading; 0 when it can.
inline constexpr int16_t kFileMissing = 1;

// kFileMissing when the file cannot be opened for reading, 0 when it can.
int16_t Access(Door& door, std::string_view path);
