/*
 * Runs a live chat between the sysop and the caller. DoChat polls the local keyboard and the
 * serial ring in turn and hands each accepted character to ChatChar, which echoes it and keeps the
 * column. Both sides share ChatLastKey and ChatColumn, so a key from either can end the loop. The
 * time spent is credited through StartSysopTime and CreditSysopTime, which enclose the chat.
 */
#include "door/dochat.h"

#include <string>

#include "door/carrier.h"
#include "door/comport.h"
#include "door/door.h"
#include "door/gettime.h"
#include "door/keys.h"
#include "door/log.h"
#include "door/palette.h"
#include "door/showfile.h"
#include "door/status.h"
#include "door/terminal.h"
#include "pc/line.h"

namespace {

constexpr int16_t kBackspace = 8;
constexpr int16_t kDelete = 127;
constexpr int16_t kCtrlX = 24;

bool EndsChat(int16_t key) {
  return key == kEscape || key == kCtrlX;
}

// Backspace (8) lies below 32 and is let in by name, while Delete (127) passes with the range.
bool IsChatCharacter(int16_t code) {
  return (code >= 32 && code <= 255) || code == kBackspace || code == kEnter;
}

// ComRxEmpty also tests the carrier of an open port, so this question can end the program.
bool CallerBytesWaiting(Door& door) {
  return door.State.LocalMode == 0 && ComRxEmpty(door) == 0;
}

}  // namespace

void DoChat(Door& door) {
  DoorState& s = door.State;
  SysopConsoleState& console = door.Console;
  const int16_t savedMorePaging = s.MorePaging;
  s.MorePaging = 0;
  s.ChatActive = 1;
  console.ChatColumn = 0;
  // An Escape left from an earlier chat would otherwise end the loop before its first pass.
  console.ChatLastKey = kNoKey;
  const int16_t creditedBefore = s.MinutesCredited;
  const int32_t outerStart = StartSysopTime(door);
  WriteAnsi(door, palette::kBrightCyan);
  PrintLine(door, "\r\n\r\nHi, This is " + s.SysopName + "\r\n", Bell::Yes, LineEnd::Yes);
  while (!EndsChat(console.ChatLastKey)) {
    bool served = false;
    if (door.Pc.keyboard.KeyAvailable()) {
      served = true;
      // The sysop types in green.
      WriteAnsi(door, palette::kBrightGreen);
      while (door.Pc.keyboard.KeyAvailable()) {
        console.ChatLastKey = GetKey(door);
        if (EndsChat(console.ChatLastKey)) break;
        if (IsChatCharacter(console.ChatLastKey)) ChatChar(door, console.ChatLastKey);
      }
    }
    if (!EndsChat(console.ChatLastKey) && CallerBytesWaiting(door)) {
      served = true;
      // The caller types in white.
      WriteAnsi(door, palette::kBrightWhite);
      while (CallerBytesWaiting(door)) {
        console.ChatLastKey = ComReadByte(door);
        if (IsChatCharacter(console.ChatLastKey)) ChatChar(door, console.ChatLastKey);
      }
    }
    if (!served) {
      door.Pc.Idle(SecondsToNextCheck(door));
      // A hang-up signal ends the door here too (a local chat tests no carrier).
      if (pc::HangUpSignalled()) Carrier(door);
    }
  }
  s.ChatActive = 0;
  s.ActivityClock = GetTime(door);
  CreditSysopTime(door, outerStart);
  LogEvent(door, "chat", {LogNumber("minutes-given-back", s.MinutesCredited - creditedBefore)});
  WriteAnsi(door, palette::kBrightYellow);
  s.MorePaging = savedMorePaging;
}

void ChatChar(Door& door, int16_t code) {
  SysopConsoleState& console = door.Console;
  if (code == kBackspace || code == kDelete) {
    // At column 0 nothing typed on this line is left, so erasing stops there.
    if (console.ChatColumn > 0) {
      EraseChars(door, 1);
      --console.ChatColumn;
    }
    return;
  }
  WriteText(door, std::string(1, static_cast<char>(code)));
  ++console.ChatColumn;
  if (code == kEnter) {
    WriteText(door, "\n");
    console.ChatColumn = 0;
    MoreCheck(door);
  }
}
