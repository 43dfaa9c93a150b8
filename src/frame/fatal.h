#pragma once

struct Door;

// Reports a failure that no part of the door handles, by its numeric code, and ends the program
// with exit code 0.
[[noreturn]] void FatalErrorHandler(Door& door, int code);
