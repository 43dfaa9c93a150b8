// The sysop's status line (rows 24 and 25 of the local screen) and the hot-key actions that
// the key fetches run.
#pragma once

#include <cstdint>

struct Door;

void Status(Door& door, int16_t page);
void RefreshClock(Door& door);

enum class KeyFetch { GetKey, GetInputKey };
// F8: the caller goes back to the BBS.
[[noreturn]] void SendCallerBack(Door& door, KeyFetch from);
// "*": the user file editor on the local screen; returns when the sysop leaves it.
void RunUserEditorHotKey(Door& door);
