// Key input and the time limits around every wait.
#pragma once

#include <cstdint>

struct Door;

inline constexpr int16_t kNoKey = 0;
inline constexpr int16_t kStatusPageChanged = -2;
inline constexpr int16_t kEnter = 13;
inline constexpr int16_t kEscape = 27;
inline constexpr int16_t kCtrlF10 = 359;
// Local keyboard codes: 256 + scan code for extended keys.
inline constexpr int16_t kKeyF5 = 319, kKeyF8 = 322, kKeyF10 = 324, kKeyHome = 327, kKeyEnd = 335,
                         kKeyPgDn = 337;

// A wait for a key ends the call after more than this many seconds without one.
inline constexpr int32_t kNoResponseSeconds = 240;
// The caller is warned once at this many minutes left.
inline constexpr int16_t kWarningMinutes = 5;

// The local keyboard's code for a BIOS key word: its ASCII code, or 256 + the scan code of an
// extended key (whose ASCII byte is 0).
int16_t LocalKeyCode(uint16_t biosKey);

int16_t GetKey(Door& door);
int16_t GetInputKey(Door& door);
void CheckInactivity(Door& door);
// The time check of every wait: the minutes left reckoned afresh, the warning at 5, the call
// ended at 0.
void CheckTime(Door& door);
// The caller's minutes left, always computed and never kept: MinutesAtEntry plus
// MinutesCredited less the minutes since the door started, into MinutesLeft (LastClock takes
// the time it was reckoned at). Nothing while the chat runs, whose time is given back. It ends
// nothing: a settlement reckons a loss to 0 minutes or below before its floor makes it up.
void ReckonMinutesLeft(Door& door);
// The seconds from now (at least 1) to the next moment at which a check of the key fetch can
// change what the door does: the status line's clock, the five-minute warning, the end of the
// caller's time, the no-response limit. The key fetch's idle wait sleeps until then, unless a
// key or the caller's line comes first.
int32_t SecondsToNextCheck(Door& door);
// The minutes left as ReckonMinutesLeft reckons them, were the minute base `minuteBase`;
// nothing is kept but LastClock.
int16_t MinutesLeftAt(Door& door, int16_t minuteBase);
