/*
 * Writes the door's text on the local screen and, while LocalMode is 0, to the caller's port.
 * WriteText does both and keeps local output out of the status rows; WriteLocal and ClearWindow
 * touch the local screen only. NewLines calls MoreCheck after each line break, so printing a line
 * can stop at a question, which is itself written through WriteText.
 */
#include "door/terminal.h"

#include <string>

#include "door/comport.h"
#include "door/door.h"
#include "door/gettime.h"
#include "door/keys.h"
#include "door/palette.h"
#include "door/showfile.h"
#include "pc/keypath.h"

namespace {

constexpr int kLastCallerRow = 22;  // row 23, counted from 0 as the video services count

// Text never runs into the status rows: from row 24 on, rows 1 to 23 scroll up first.
void KeepOutOfStatusRows(pc::Video& video) {
  if (video.CursorRow() > kLastCallerRow) {
    video.ScrollUp(0, 0, kLastCallerRow, pc::kScreenCols - 1, 1, pc::kNormalAttribute);
    video.SetCursor(kLastCallerRow, 0);
  }
}

}  // namespace

KEEPWELL_KEY_PATH void WriteText(Door& door, std::string_view text) {
  pc::Video& video = door.Pc.video;
  if (!text.empty()) {
    for (char c : text) {
      KeepOutOfStatusRows(video);
      door.Pc.console.Write(static_cast<uint8_t>(c));
    }
    // Checked once more after the last character, since a closing line feed can leave the cursor
    // on row 24.
    KeepOutOfStatusRows(video);
  }
  if (door.State.LocalMode == 0) ComSendString(door, text);
}

void WriteAnsi(Door& door, std::string_view text) {
  if (door.State.Graphics == 1) WriteText(door, text);
}

// Moves the cursor by hand and stays on its row, so the text must fit in the columns left.
void WriteLocal(Door& door, std::string_view text) {
  pc::Video& video = door.Pc.video;
  for (char c : text) {
    video.WriteCharKeepAttr(static_cast<uint8_t>(c));
    video.SetCursor(video.CursorRow(), video.CursorCol() + 1);
  }
}

// Row and column count from 1, as in the ANSI sequence; the video services count from 0.
void PositionCursor(Door& door, int16_t row, int16_t column) {
  door.Pc.video.SetCursor(row - 1, column - 1);
  if (door.State.LocalMode == 0) {
    ComSendString(door, "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
  }
}

void ClearToEol(Door& door) {
  WriteText(door, "\x1b[K");
}

void ClearWindow(Door& door) {
  door.Pc.video.ScrollUp(0, 0, kLastCallerRow, pc::kScreenCols - 1, 0, pc::kNormalAttribute);
  door.Pc.video.SetCursor(0, 0);
}

void ClearFullScreen(Door& door) {
  door.Pc.video.ScrollUp(0, 0, pc::kScreenRows - 1, pc::kScreenCols - 1, 0, pc::kNormalAttribute);
  door.Pc.video.SetCursor(0, 0);
}

void ClearScreen(Door& door) {
  ClearWindow(door);
  if (door.State.LocalMode == 0) ComSendString(door, door.State.Graphics == 1 ? "\x1b[2J" : "\x0c");
}

int16_t GetCursor(Door& door) {
  // Row and column, both from 0, in one number: row 5, column 10 is 1290, which SetCursor takes
  // apart again.
  return static_cast<int16_t>(door.Pc.video.CursorRow() * 256 + door.Pc.video.CursorCol());
}

void SetCursor(Door& door, int16_t position) {
  door.Pc.video.SetCursor(position / 256, position % 256);
}

void SetCursorShape(Door& door, int16_t value) {
  pc::Video& video = door.Pc.video;
  if (value == 0) {
    // Bit 5 of the start line (32) hides the cursor.
    video.SetCursorShape(32, video.CursorEndLine());
  } else if (video.VideoMode() == 7) {
    video.SetCursorShape(12, 13);
  } else {
    video.SetCursorShape(6, 7);
  }
}

void NewLines(Door& door, int16_t n) {
  int16_t written = 0;
  // Writes at least one line break, even for an n of 0 or less.
  do {
    WriteText(door, "\r\n");
    MoreCheck(door);
    ++written;
  } while (written < n);
}

void PrintLine(Door& door, std::string_view text, Bell bell, LineEnd lineEnd) {
  WriteText(door, text);
  if (lineEnd == LineEnd::Yes) NewLines(door, 1);
  if (bell == Bell::Yes && door.State.LocalMode == 0) ComSendByte(door, 7);
}

KEEPWELL_KEY_PATH void EraseChars(Door& door, int16_t n) {
  std::string text;
  int16_t copies = n <= 1 ? 1 : n;
  // Each copy steps back, blanks the character and steps back again.
  for (int16_t i = 0; i < copies; ++i) text += "\b \b";
  WriteText(door, text);
}

void PressAnyKey(Door& door) {
  if (door.State.Graphics == 1) {
    WriteText(door, "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ");
  } else {
    WriteText(door, "Press [Any Key] To Continue ");
  }
  door.State.ActivityClock = GetTime(door);
  // Before the caller's port is open only a local key can answer: a door run without a local
  // keyboard (headless, under a BBS) has nobody to wait for, and goes on at once.
  const bool anyoneToAnswer = door.Com.Opened || door.Pc.platform.HasLocalKeyboard();
  while (anyoneToAnswer) {
    CheckInactivity(door);
    const int16_t key = GetKey(door);
    // Printable characters, Ctrl-K, Ctrl-X and Enter count as an answer; other keys keep the loop
    // waiting.
    if ((key >= 32 && key <= 126) || key == 11 || key == 24 || key == 13) break;
  }
  if (door.State.Graphics == 1) {
    // 28 is the prompt's width with its closing blank.
    WriteAnsi(door, "\x1b[28D\x1b[K");
  } else {
    EraseChars(door, 28);
  }
  WriteAnsi(door, palette::kWhite);
}

void IgnoreCtrlBreak(Door& door) {
  // DOS calls interrupt 23h on Ctrl-Break; the empty handler lets the door run on.
  door.Pc.vectors.Set(0x23, [] {});
}
