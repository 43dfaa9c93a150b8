#include "door/status.h"

#include <algorithm>
#include <string>

#include "door/door.h"
#include "door/gettime.h"
#include "door/leave.h"
#include "door/log.h"
#include "door/palette.h"
#include "door/terminal.h"
#include "door/timcred.h"
#include "door/wait.h"
#include "pc/keypath.h"

namespace {

constexpr int kStatusTopRow = 23;  // row 24, counted from 0 as the video services count
constexpr int kStatusBottomRow = 24;
constexpr uint8_t kUserPageAttribute = 0x4F;     // bright white on red
constexpr uint8_t kBannerAttribute = 0x4E;       // yellow on red
constexpr uint8_t kKeyHelpPageAttribute = 0x71;  // blue on light grey
constexpr int kClockColumn = 75;
constexpr size_t kUserPageGap = 26;  // blanks between the name and the logon time

// A number as the status line shows it: a leading blank, or the minus sign.
std::string Number(int64_t value) {
  std::string text(value < 0 ? 0 : 1, ' ');
  text += std::to_string(value);
  return text;
}

// The text padded with blanks to `width` columns. A longer text is cut, so that the fields
// after it keep their columns.
std::string Field(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// Blanks before the text up to `width` columns; a longer text is kept whole.
std::string RightAlignedUncut(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string TimeOfDay(Door& door) {
  return door.Pc.clock.TimeText().substr(0, 5);
}

void ColourArea(Door& door, int top, int left, int bottom, int right, uint8_t attribute) {
  door.Pc.video.ScrollUp(top, left, bottom, right, 0, attribute);
}

// Writes a status row from column `column` (1-based), never past the screen's last column.
void WriteStatusRow(Door& door, int row, int column, std::string text) {
  text.resize(std::min<size_t>(text.size(), static_cast<size_t>(pc::kScreenCols - column + 1)));
  door.Pc.video.SetCursor(row - 1, column - 1);
  WriteLocal(door, text);
}

void DrawUserPage(Door& door) {
  const DoorState& s = door.State;
  const std::string node = std::to_string(s.NodeNumber);
  const std::string rate =
      s.LocalMode == 1 ? "Local" : RightAlignedUncut(std::to_string(s.BaudRate), 5);
  // A rate of more than five digits (115200) takes its extra columns from the blanks after the
  // name, so that the logon time and the clock, which RefreshClock rewrites at column 75, keep
  // their columns.
  const size_t gap = kUserPageGap - std::min(rate.size() - 5, kUserPageGap);
  WriteStatusRow(door, 24, 1,
                 RightAlignedUncut(node.substr(node.size() >= 2 ? node.size() - 2 : 0), 2) + " (" +
                     rate + ") " + Field(s.UserName, 30) + std::string(gap, ' ') + s.LogonTime +
                     "  " + TimeOfDay(door));
  WriteStatusRow(door, 25, 1,
                 " " + s.LastDateCalled + "  TO =" + Number(s.TimesOn) +
                     "    Level =" + Number(s.SecurityLevel) + std::string(33, ' ') + "[End]=Keys");
  ColourArea(door, kStatusTopRow, 41, kStatusTopRow, 65, kBannerAttribute);
  WriteStatusRow(door, 24, 42, "       Keepwell       ");
  WriteStatusRow(door, 25, 40, "  [PgDn]=More User Stats  ");
  door.State.StatusPage0Shown = 1;
}

void DrawKeyHelpPage(Door& door) {
  WriteStatusRow(door, 24, 1, "       [F5] = DOS Shell        [F8] = Twit            [F10] = Chat");
  WriteStatusRow(door, 25, 1,
                 "     [Home] = User Info      [CF10] = Answer Page       [*] = User Edit");
  door.State.StatusPage0Shown = 0;
}

void DrawMoreUserDataPage(Door& door) {
  const DoorState& s = door.State;
  WriteStatusRow(door, 24, 1,
                 std::string(1, ' ') + Field(s.CallingFrom, 29) + "   Home : " + s.HomePhone +
                     "   Bus : " + s.WorkPhone);
  WriteStatusRow(door, 25, 1,
                 " Pwrd : " + Field(std::string(s.Password.size(), '*'), 12) +
                     "     Subscription : " + s.ExpirationDate +
                     "       Page :" + Number(s.ScreenLength));
  door.State.StatusPage0Shown = 0;
}

}  // namespace

void Status(Door& door, int16_t page) {
  const int16_t cursor = GetCursor(door);
  ColourArea(door, kStatusTopRow, 0, kStatusBottomRow, pc::kScreenCols - 1,
             page == 2 ? kKeyHelpPageAttribute : kUserPageAttribute);
  door.Pc.video.SetCursor(kStatusTopRow, 0);
  if (page == 0) {
    DrawUserPage(door);
  } else if (page == 2) {
    DrawKeyHelpPage(door);
  } else if (page == 4) {
    DrawMoreUserDataPage(door);
  }
  SetCursor(door, cursor);
}

KEEPWELL_KEY_PATH void RefreshClock(Door& door) {
  SysopConsoleState& console = door.Console;
  if (!console.ClockTimerStarted) {
    console.ClockTimerStarted = true;
    console.ClockTimer = GetTime(door);
    return;
  }
  if (door.State.StatusPage0Shown != 1) return;
  const int32_t now = GetTime(door);
  if (now - console.ClockTimer < kClockRefreshSeconds) return;
  console.ClockTimer = now;
  const int16_t cursor = GetCursor(door);
  WriteStatusRow(door, 24, kClockColumn, TimeOfDay(door));
  SetCursor(door, cursor);
}

int32_t StartSysopTime(Door& door) {
  const int32_t outerStart = door.Console.TimCredStart;
  TimCred(door, 1);
  return outerStart;
}

void CreditSysopTime(Door& door, int32_t outerStart) {
  const int16_t creditedBefore = door.State.MinutesCredited;
  TimCred(door, 0);
  const int32_t creditedSeconds = (door.State.MinutesCredited - creditedBefore) * 60;
  // Seconds of the 32-bit clock, which wraps like GetTime's count.
  door.Console.TimCredStart = static_cast<int32_t>(static_cast<uint32_t>(outerStart) +
                                                   static_cast<uint32_t>(creditedSeconds));
}

void SendCallerBack(Door& door, KeyFetch from) {
  WriteAnsi(door, palette::kBrightRed);
  PrintLine(door,
            from == KeyFetch::GetKey ? "\r\n\r\nReturning You To The BBS"
                                     : "\r\n\r\nReturning You To The BBS...",
            Bell::Yes, LineEnd::Yes);
  Wait(door, 2);
  NoteEnding(door, Ending::Sysop);
  Leave(door);
}
