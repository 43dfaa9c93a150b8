#pragma once

#include <string_view>

struct Door;

// Reports a failure that no part of the door handles, by its numeric code, and ends the program
// with exit code 0. `detail` (what failed, and why) is for the sysop's log and standard error,
// never for the screens.
[[noreturn]] void FatalErrorHandler(Door& door, int code, std::string_view detail = {});
