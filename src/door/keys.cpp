#include "door/keys.h"

#include <algorithm>
#include <cmath>

#include "door/carrier.h"
#include "door/comport.h"
#include "door/dochat.h"
#include "door/door.h"
#include "door/drive.h"
#include "door/gettime.h"
#include "door/leave.h"
#include "door/log.h"
#include "door/number.h"
#include "door/palette.h"
#include "door/status.h"
#include "door/terminal.h"
#include "door/wait.h"
#include "pc/keypath.h"
#include "pc/line.h"
#include "pc/text.h"

namespace {

constexpr int16_t kAsterisk = 42;

// Letters arrive in upper case, but in the chat.
int16_t Upper(const Door& door, int16_t code) {
  return door.State.ChatActive == 1 ? code : static_cast<int16_t>(pc::UpperLetter(code));
}

// One call of a key fetch: the time check, then one byte from the line (the caller's keys come
// first) or one key from the local keyboard with the sysop's hot keys. When neither has anything
// the machine gives up the processor for a short slice before 0 is returned.
KEEPWELL_KEY_PATH int16_t FetchKey(Door& door, KeyFetch from) {
  // The BBS hung up or ended the door (a local login has no carrier to test).
  if (pc::HangUpSignalled()) Carrier(door);
  RefreshClock(door);
  CheckTime(door);
  if (door.State.LocalMode == 0 && ComRxEmpty(door) == 0) {
    const int16_t byte = ComReadByte(door);
    if (byte <= 0) return kNoKey;
    return Upper(door, byte);
  }
  if (!door.Pc.keyboard.KeyAvailable()) {
    door.Pc.Idle(SecondsToNextCheck(door));
    return kNoKey;
  }
  const int16_t code = LocalKeyCode(door.Pc.keyboard.ReadKey());
  // clang-format off
  switch (code) {
    case kEscape: return kEscape;
    case kKeyF5:
      DosShell(door, from);
      return kEnter;
    case kKeyF8: SendCallerBack(door, from);
    case kKeyF10:
      if (door.State.ChatActive == 0) {
        DoChat(door);
        return kEnter;
      }
      return kNoKey;
    case kCtrlF10: return kCtrlF10;
    case kKeyHome:
      Status(door, 0);
      return kStatusPageChanged;
    case kKeyEnd:
      Status(door, 2);
      return kStatusPageChanged;
    case kKeyPgDn:
      Status(door, 4);
      return kStatusPageChanged;
    default: break;
  }
  // clang-format on
  if (code == kAsterisk && from == KeyFetch::GetInputKey && !door.Console.EditorRunning &&
      door.Console.UserEditorHotKey) {
    door.Console.UserEditorHotKey(door);
    return kEnter;
  }
  const int16_t key = Upper(door, code);
  return key < 255 ? key : kNoKey;
}

}  // namespace

int16_t LocalKeyCode(uint16_t biosKey) {
  const uint8_t ascii = static_cast<uint8_t>(biosKey & 0xFF);
  return ascii != 0 ? ascii : static_cast<int16_t>(256 + (biosKey >> 8));
}

int16_t GetKey(Door& door) {
  return FetchKey(door, KeyFetch::GetKey);
}

KEEPWELL_KEY_PATH int16_t GetInputKey(Door& door) {
  return FetchKey(door, KeyFetch::GetInputKey);
}

namespace {

// The minutes left at the clock reading `clock` with the minute base `minuteBase`, before
// rounding.
double UnroundedMinutesLeft(const DoorState& s, int32_t clock, int16_t minuteBase) {
  const double elapsedMinutes = static_cast<double>(clock - s.StartClock) / 60.0;
  return static_cast<double>(s.MinutesCredited) + minuteBase - elapsedMinutes;
}

// The clock reading `seconds` after `clock` (the 32-bit count wraps).
int32_t SecondsAfter(int32_t clock, int64_t seconds) {
  return static_cast<int32_t>(static_cast<uint32_t>(clock) + static_cast<uint32_t>(seconds));
}

// The seconds after `now` (at least 1) at which the time check first finds `limit` minutes
// left or fewer; the search goes no further than `longest` seconds.
int64_t SecondsUntilMinutesLeft(const DoorState& s, int32_t now, int16_t limit, int64_t longest) {
  const auto reached = [&](int64_t seconds) {
    return std::nearbyint(UnroundedMinutesLeft(s, SecondsAfter(now, seconds), s.MinutesAtEntry)) <=
           limit;
  };
  if (!reached(longest)) return longest;
  int64_t low = 0;  // not reached yet
  int64_t high = longest;
  while (high - low > 1) {
    const int64_t middle = low + (high - low) / 2;
    (reached(middle) ? high : low) = middle;
  }
  return high;
}

}  // namespace

int16_t MinutesLeftAt(Door& door, int16_t minuteBase) {
  DoorState& s = door.State;
  s.LastClock = GetTime(door);
  return ToInt16(UnroundedMinutesLeft(s, s.LastClock, minuteBase));
}

void ReckonMinutesLeft(Door& door) {
  DoorState& s = door.State;
  if (s.ChatActive == 1) return;
  s.MinutesLeft = MinutesLeftAt(door, s.MinutesAtEntry);
}

int32_t SecondsToNextCheck(Door& door) {
  const DoorState& s = door.State;
  const SysopConsoleState& console = door.Console;
  const int32_t now = GetTime(door);
  // The longest sleep: nothing here is due sooner.
  int64_t next = kNoResponseSeconds + 1;
  // The no-response limit: more than 240 seconds since the wait began (a limit already passed
  // is not this wait's: the waits that check it have ended at it).
  const int64_t noResponse = static_cast<int64_t>(s.ActivityClock) + kNoResponseSeconds + 1 - now;
  if (noResponse > 0) next = noResponse;
  // The status line's clock, rewritten a minute after it was last.
  if (console.ClockTimerStarted && s.StatusPage0Shown == 1) {
    next = std::min<int64_t>(next,
                             static_cast<int64_t>(console.ClockTimer) + kClockRefreshSeconds - now);
  }
  // The five-minute warning, armed for a remote caller, and the end of the caller's time;
  // neither while a chat stops the time.
  if (s.ChatActive != 1) {
    const int16_t limit = s.WarningState == 1 ? kWarningMinutes : 0;
    next = std::min(next, SecondsUntilMinutesLeft(s, now, limit, next));
  }
  return static_cast<int32_t>(std::max<int64_t>(next, 1));
}

KEEPWELL_KEY_PATH void CheckTime(Door& door) {
  DoorState& s = door.State;
  if (s.ChatActive == 1) return;
  if (s.LocalMode != 1 && s.WarningState == 0) s.WarningState = 1;
  ReckonMinutesLeft(door);
  if (s.MinutesLeft <= 0) {
    WriteAnsi(door, palette::kBrightRed);
    WriteText(door, "\r\n\r\nYour Time Has Expired...\r\n");
    WriteAnsi(door, palette::kWhite);
    NoteEnding(door, Ending::TimeExpired);
    Leave(door);
  }
  if (s.MinutesLeft <= kWarningMinutes && s.WarningState == 1) {
    s.WarningState = 2;
    WriteText(door, "\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n");
  }
}

KEEPWELL_KEY_PATH void CheckInactivity(Door& door) {
  DoorState& s = door.State;
  s.LastClock = GetTime(door);
  if (s.LastClock - s.ActivityClock > kNoResponseSeconds) {
    WriteAnsi(door, palette::kBrightRed);
    PrintLine(door, "\r\n\r\nNo Response In 4 Minutes!", Bell::Yes, LineEnd::Yes);
    WriteAnsi(door, palette::kWhite);
    Wait(door, 2);
    NoteEnding(door, Ending::NoResponse);
    Leave(door);
  }
  CheckTime(door);
}
