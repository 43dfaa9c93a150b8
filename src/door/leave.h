#pragma once

struct Door;

[[noreturn]] void Leave(Door& door);
[[noreturn]] void LogOff(Door& door);
