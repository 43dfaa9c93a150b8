#pragma once

struct Door;

// The caller's carrier is gone: close the port, say so locally, end with exit code 0.
[[noreturn]] void Carrier(Door& door);
