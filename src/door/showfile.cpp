/*
 * Shows a text file to the caller and on the local screen, pausing after each screenful. ShowFile
 * reads the file in blocks, cuts them at line feeds and calls MoreCheck after each complete line.
 * The two talk through door.State: MoreCheck counts lines, asks the MORE question and sets
 * StopDisplay or RedisplayRequested, and ShowFile's loops act on them. NewLines calls MoreCheck as
 * well, so MorePaging is set only while a file is shown; without it lines are counted but no
 * question is asked.
 */
#include "door/showfile.h"

#include <algorithm>
#include <string>

#include "door/access.h"
#include "door/comport.h"
#include "door/door.h"
#include "door/gettime.h"
#include "door/keys.h"
#include "door/palette.h"
#include "door/status.h"
#include "door/terminal.h"
#include "pc/keyboard.h"

namespace {

constexpr int64_t kBlockSize = 1024;
constexpr char kLineFeed = '\n';
constexpr char kNoPauseMarker = '{';
constexpr char kAnyKeyMarker = '@';
constexpr std::string_view kClearScreen = "\x1b[2J";
constexpr int16_t kCtrlK = 11;
constexpr int16_t kCtrlX = 24;

bool StopsDisplay(int16_t key) {
  return key == kCtrlK || key == kCtrlX;
}

// The next local key, taken from the keyboard.
int16_t ReadLocalKey(Door& door) {
  return LocalKeyCode(door.Pc.keyboard.ReadKey());
}

// Takes what is waiting without serving it: a local key first, then one received byte. Gives
// the one taken last, or 0 when nothing was taken.
int16_t TakeWaitingKey(Door& door) {
  int16_t key = 0;
  if (door.Pc.keyboard.KeyAvailable()) key = ReadLocalKey(door);
  if (door.State.LocalMode == 0 && ComRxEmpty(door) == 0) key = ComReadByte(door);
  return key;
}

// The keys that MoreCheck hands to GetKey during long output: Home, End, PgDn, PgUp, F1-F10.
bool IsHotKeyDuringOutput(uint16_t bios) {
  // A low byte other than 0 is an ordinary character; the keys wanted here have 0 there and their
  // scan code in the high byte.
  if ((bios & 0xFF) != 0) return false;
  const uint8_t scanCode = static_cast<uint8_t>(bios >> 8);
  return scanCode == pc::scan::Home || scanCode == pc::scan::End || scanCode == pc::scan::PgDn ||
         scanCode == pc::scan::PgUp || (scanCode >= pc::scan::F1 && scanCode <= pc::scan::F10);
}

// MoreCheck acts only on N, C and R; Enter, Y and the space bar simply go on.
bool IsMoreAnswer(int16_t key) {
  return key == kEnter || key == 'Y' || key == 'N' || key == 'C' || key == ' ' || key == 'R';
}

// Writes one piece of the file on the local screen only.
void WriteLocally(Door& door, std::string_view piece, int16_t localMode) {
  // WriteText also sends to the port while LocalMode is 0, and ShowFile has already sent the
  // piece, so without this the caller would get it twice.
  door.State.LocalMode = 1;
  WriteText(door, piece);
  door.State.LocalMode = localMode;
}

}  // namespace

void ShowFile(Door& door, std::string_view path) {
  DoorState& s = door.State;
  const int16_t localMode = s.LocalMode;
  std::string chosen(path);
  // A caller with graphics gets the file whose path has a G added, when there is one, and the
  // plain file otherwise.
  if (s.Graphics == 1) {
    const std::string graphicsFile = chosen + "G";
    if (Access(door, graphicsFile) != kFileMissing) chosen = graphicsFile;
  }
  if (Access(door, chosen) == kFileMissing) return;
  NewLines(door, 1);
  RefreshClock(door);

  pc::DosFile file =
      door.Pc.dos.Open(chosen, pc::FileMode::Read,
                       s.NodeNumber != 0 ? pc::Sharing::DenyNone : pc::Sharing::Compatibility);
  const int64_t length = file.Length();
  // Rounded up so that a partial last block counts: 2500 bytes make 3 blocks, the last of 452
  // bytes. An empty file makes none.
  const int64_t blocks = (length + kBlockSize - 1) / kBlockSize;

  WriteAnsi(door, palette::kWhite);
  bool firstLine = true;
  s.StopDisplay = 0;
  s.MorePaging = 1;
  s.ContinuousMode = 0;
  s.LinesSincePause = 0;
  SetCursorShape(door, 0);

  std::string block;
  bool ended = false;
  for (int64_t blockNumber = 0; blockNumber < blocks && s.StopDisplay == 0 && !ended;) {
    const int64_t offset = blockNumber * kBlockSize;
    block.resize(static_cast<size_t>(std::min(kBlockSize, length - offset)));
    block.resize(file.ReadAt(offset, block.data(), block.size()));
    // Moved on before the block is shown, so that the 0 set for a redisplay stands.
    ++blockNumber;

    size_t position = 0;
    while (position < block.size() && s.StopDisplay == 0) {
      const size_t lineFeed = block.find(kLineFeed, position);
      // A line that crosses a block's end is written as two pieces; only the piece with the line
      // feed counts as a line.
      const size_t end = lineFeed == std::string::npos ? block.size() : lineFeed + 1;
      std::string piece = block.substr(position, end - position);
      position = end;

      size_t clearAt = std::string::npos;
      // A marker counts only as the file's first character. It is overwritten with a NUL, not
      // removed, so clearAt, found before, still points at the sequence.
      if (firstLine) {
        clearAt = piece.find(kClearScreen);
        if (piece.front() == kNoPauseMarker) {
          piece.front() = '\0';
          s.MorePaging = 0;
        } else if (piece.front() == kAnyKeyMarker) {
          piece.front() = '\0';
          s.PageStyle = 2;
        } else {
          s.PageStyle = 1;
        }
      }
      if (s.LocalMode == 0) ComSendString(door, piece);
      if (clearAt != std::string::npos) {
        // The caller's screen is cleared by the sequence; locally only the caller window is,
        // so that the status line stays.
        piece.replace(clearAt, kClearScreen.size(), kClearScreen.size(), '\0');
        ClearWindow(door);
      }
      firstLine = false;
      WriteLocally(door, piece, localMode);
      if (piece.back() == kLineFeed) MoreCheck(door);
      // The break leaves only the inner loop; the outer one then reads again from block 0.
      if (s.RedisplayRequested == 1) {
        s.RedisplayRequested = 0;
        blockNumber = 0;
        break;
      }
      // Ctrl-K or Ctrl-X ends the display between pieces; another key taken here is dropped. In
      // the any-key style waiting keys are left alone.
      if (s.PageStyle != 2 && ComPeekAny(door) != 0) {
        if (StopsDisplay(TakeWaitingKey(door))) {
          s.LinesSincePause = 0;
          NewLines(door, 1);
          ended = true;
          break;
        }
      }
    }
  }

  file.Close();
  // Cleared before the closing NewLines, whose MoreCheck could otherwise stop at a MORE question
  // after the file has ended.
  s.MorePaging = 0;
  s.StopDisplay = 0;
  Status(door, 0);
  SetCursorShape(door, 1);
  s.PageStyle = 0;
  s.RedisplayRequested = 0;
  NewLines(door, 1);
}

// Counts one line, then serves a waiting local hot key through GetKey. Once ScreenLength lines
// have gone by it starts a new count and, unless the display is continuous or paging is off, waits
// for an answer.
void MoreCheck(Door& door) {
  DoorState& s = door.State;
  ++s.LinesSincePause;
  if (door.Pc.keyboard.KeyAvailable() && IsHotKeyDuringOutput(door.Pc.keyboard.PeekKey())) {
    GetKey(door);
  }
  if (s.LinesSincePause < s.ScreenLength) return;
  s.LinesSincePause = 0;
  // A ScreenLength of 0 means no pauses: the first line already gets here and turns continuous
  // mode on.
  if (s.ScreenLength == 0) s.ContinuousMode = 1;
  if (s.ContinuousMode == 1) {
    // Ctrl-K or Ctrl-X ends continuous mode, and control falls through to the question below.
    if (ComPeekAny(door) != 0 && StopsDisplay(TakeWaitingKey(door))) s.ContinuousMode = 0;
    if (s.ContinuousMode == 1) return;
  }
  s.ActivityClock = GetTime(door);
  if (s.MorePaging == 0) return;

  SetCursorShape(door, 1);
  if (s.PageStyle == 2) {
    PressAnyKey(door);
    SetCursorShape(door, 0);
    return;
  }
  if (s.Graphics == 1) {
    WriteText(door,
              "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN\x1b[33m]o, "
              "[\x1b[31mC\x1b[33m]ontinous, [\x1b[31mR\x1b[33m]edisplay\x1b[0m ");
  } else {
    WriteText(door, "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ");
  }
  int16_t key = kNoKey;
  do {
    CheckInactivity(door);
    key = GetKey(door);
  } while (!IsMoreAnswer(key));
  if (s.Graphics == 1) {
    // The question fills 45 columns, its closing blank included; this count and the one for
    // EraseChars must change with its wording.
    WriteAnsi(door, "\x1b[45D\x1b[K");
  } else {
    EraseChars(door, 45);
  }
  WriteAnsi(door, palette::kWhite);
  if (key == 'N') {
    NewLines(door, 1);
    s.StopDisplay = 1;
    s.ContinuousMode = 0;
  } else if (key == 'C') {
    s.ContinuousMode = 1;
  } else if (key == 'R') {
    s.RedisplayRequested = 1;
  }
  SetCursorShape(door, 0);
}
