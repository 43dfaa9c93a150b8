#include "door/keys.h"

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
int16_t FetchKey(Door& door, KeyFetch from) {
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
    door.Pc.Idle();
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

int16_t GetInputKey(Door& door) {
  return FetchKey(door, KeyFetch::GetInputKey);
}

void ReckonMinutesLeft(Door& door) {
  DoorState& s = door.State;
  if (s.ChatActive == 1) return;
  s.LastClock = GetTime(door);
  const double elapsedMinutes = static_cast<double>(s.LastClock - s.StartClock) / 60.0;
  s.MinutesLeft =
      ToInt16(static_cast<double>(s.MinutesCredited) + s.MinutesAtEntry - elapsedMinutes);
}

void CheckTime(Door& door) {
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
  if (s.MinutesLeft <= 5 && s.WarningState == 1) {
    s.WarningState = 2;
    WriteText(door, "\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n");
  }
}

void CheckInactivity(Door& door) {
  DoorState& s = door.State;
  s.LastClock = GetTime(door);
  if (s.LastClock - s.ActivityClock > 240) {
    WriteAnsi(door, palette::kBrightRed);
    PrintLine(door, "\r\n\r\nNo Response In 4 Minutes!", Bell::Yes, LineEnd::Yes);
    WriteAnsi(door, palette::kWhite);
    Wait(door, 2);
    NoteEnding(door, Ending::NoResponse);
    Leave(door);
  }
  CheckTime(door);
}
