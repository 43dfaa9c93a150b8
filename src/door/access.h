#pragma once

#include <cstdint>
#include <string_view>

struct Door;

// 1 when the file cannot be opened for reading, 0 when it can.
int16_t Access(Door& door, std::string_view path);
