// The sysop's status line (rows 24 and 25 of the local screen) and the hot-key actions that
// the key fetches run.
#pragma once

#include <cstdint>

struct Door;

void Status(Door& door, int16_t page);
// The clock of status page 0 is rewritten this many seconds after it was last.
inline constexpr int32_t kClockRefreshSeconds = 60;
void RefreshClock(Door& door);

enum class KeyFetch { GetKey, GetInputKey };
// F8: the caller goes back to the BBS.
[[noreturn]] void SendCallerBack(Door& door, KeyFetch from);
// The sysop's time away from the caller (a DOS shell, a chat, the user editor) is given back
// through TimCred. One spell can start inside another: a shell during a chat, a chat or a
// shell inside the editor. StartSysopTime runs TimCred(1) and gives back the start of the
// spell it interrupts; CreditSysopTime runs TimCred(0) and moves that start on by the minutes
// just given back, so that the outer spell gives back only its own minutes.
int32_t StartSysopTime(Door& door);
void CreditSysopTime(Door& door, int32_t outerStart);
