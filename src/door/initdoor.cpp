/*
 * Starts the door: reads the head of the configuration and the BBS's DOOR.SYS, fills the caller's
 * state and opens the serial port. ReadConfigHead comes first, since its BbsDirectory is where
 * InitDoor looks for DOOR.SYS. InitDoor settles LocalMode, which InitComPort then obeys.
 * ReadDropFile keeps the raw lines until LoadDropFileLines moves them into DropFileLines;
 * AddToTimeCredit changes them there, and RewriteDropFile writes them back.
 */
#include "door/initdoor.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "door/access.h"
#include "door/comport.h"
#include "door/gettime.h"
#include "door/leave.h"
#include "door/log.h"
#include "door/number.h"
#include "door/palette.h"
#include "door/random.h"
#include "door/status.h"
#include "door/terminal.h"
#include "door/wait.h"
#include "pc/text.h"

namespace {

// Only the first letter of the whole text is raised, so "VAN DYKE" becomes "Van dyke".
std::string Capitalised(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!text.empty()) text[0] = static_cast<char>(pc::UpperLetter(text[0]));
  return text;
}

bool FirstCharIs(const std::string& line, char c) {
  return !line.empty() && line[0] == c;
}

// The port that could not be used, for the sysop's note.
std::string PortDescription(const Door& door, int16_t portIrq, int16_t portAddress) {
  char text[160];
  // The address goes through uint16_t so that a negative value prints as four hex digits: -1 shows
  // as FFFFh, not FFFFFFFFh.
  std::snprintf(text, sizeof text,
                "COM%d at %ld bit/s, from DOOR.SYS; PORTIRQ %d, PORTADDRESS %Xh for COM3 and COM4",
                door.State.PortNumber, static_cast<long>(door.State.DteRate), portIrq,
                static_cast<unsigned>(static_cast<uint16_t>(portAddress)));
  return text;
}

// How DOOR.SYS's line `number` is read: as a number the door uses, as one it reads into a field
// it does not use further (where an empty line is no mistake), or not as a number.
enum class DropNumber { No, Used, Unused };

DropNumber ReadsAsNumber(int number, const std::string& line) {
  // clang-format off
  switch (number) {
    case 2: case 4: case 15: case 16: case 19: case 21: case 26: case 31: case 42: case 46:
      return DropNumber::Used;
    case 5: return FirstCharIs(line, 'N') || FirstCharIs(line, 'Y') ? DropNumber::No : DropNumber::Used;
    case 3: case 28: case 29: case 30: case 41: case 47: case 48: case 49: case 51: case 52:
      return DropNumber::Unused;
    default: return DropNumber::No;
  }
  // clang-format on
}

// What DOOR.SYS's line `number` gives.
void ReadDropFileLine(Door& door, int number, const std::string& line) {
  DoorState& s = door.State;
  // clang-format off
  switch (number) {
    // The port is the fourth character: "COM2:" gives 2, and "COM0:" gives 0, which FinishDropFile
    // takes as a local caller.
    case 1: s.PortNumber = ReadInt16(line.size() >= 4 ? line.substr(3, 1) : std::string()); break;
    case 2: s.BaudRate = ReadInt32(line); break;
    // The value is dropped, but the conversion still raises the overflow error for a number too
    // large for the field.
    case 3: ReadInt16(line); break;
    case 4: s.NodeNumber = ReadInt16(line); break;
    case 5:
      if (FirstCharIs(line, 'N')) s.DteRate = s.BaudRate;
      else if (FirstCharIs(line, 'Y')) s.DteRate = 19200;
      else s.DteRate = ReadInt32(line);
      break;
    case 10: s.UserName = line; break;
    case 11: s.CallingFrom = line; break;
    case 12: s.HomePhone = line; break;
    case 13: s.WorkPhone = line; break;
    case 14: s.Password = TrimField(line); break;
    case 15: s.SecurityLevel = ReadInt16(line); break;
    case 16: s.TimesOn = ReadInt32(line); break;
    case 17: s.LastDateCalled = line; break;
    case 19: s.MinutesAtEntry = ReadInt16(line); break;
    case 20: s.Graphics = line == "GR" ? 1 : 0; break;
    case 21: s.ScreenLength = ReadInt16(line); break;
    case 25: s.ExpirationDate = line; break;
    case 26: s.UserRecordNumber = ReadInt32(line); break;
    case 28:
    case 29:
    case 30:
    case 48:
    case 49:
    case 51:
    case 52: ReadInt32(line); break;
    case 31: s.MaxDailyKBytes = ReadInt32(line); break;
    case 33: s.MainDirectory = line; break;
    case 34: s.GenDirectory = line; break;
    case 35: s.SysopName = line; break;
    case 40:
      if (FirstCharIs(line, 'N')) s.NodeNumber = 0;
      break;
    case 41: ToSingle(ReadNumber(line)); break;
    case 42:
    case 47: ReadInt16(line); break;
    case 46: s.MaxDailyFiles = ReadInt16(line); break;
    default: break;  // flags and texts the door does not use
  }
  // clang-format on
}

// After the lines: the caller's names, single- or multi-node, local or remote.
void FinishDropFile(Door& door, pc::LineReader& file) {
  DoorState& s = door.State;
  // The caller's names.
  const size_t blank = s.UserName.find(' ');
  // The split is at the first blank, so "JOHN VAN DYKE" gives "JOHN" and the rest, "VAN DYKE", as
  // the last name.
  if (blank != std::string::npos) {
    s.FirstName = s.UserName.substr(0, blank);
    s.LastName = Capitalised(s.UserName.substr(blank + 1));
  } else {
    s.FirstName = s.UserName;
    s.LastName.clear();
  }
  file.Close();
  // Without DUMMYLOK.DAT the BBS runs without record locking: single-node.
  if (Access(door, s.MainDirectory + "\\DUMMYLOK.DAT") == kFileMissing) s.NodeNumber = 0;
  // Tested before the first name is capitalised, because the comparison is with upper-case
  // "SYSOP".
  if (s.FirstName == "SYSOP") s.FirstName = TrimField(s.SysopName);
  s.FirstName = Capitalised(s.FirstName);
  s.LocalMode = s.PortNumber == 0 ? 1 : 0;
}

}  // namespace

// One closing NUL is turned into a blank first, so that blanks standing before it are trimmed too.
std::string TrimField(std::string_view text) {
  std::string result(text);
  if (!result.empty() && result.back() == '\0') result.back() = ' ';
  return std::string(pc::TrimTrailingBlanks(result));
}

std::string CommandTail(std::string_view tail) {
  return pc::UpperCase(pc::TrimLeadingBlanks(tail));
}

void ReadConfigHead(Door& door, std::string_view commandLine) {
  door.State.LocalMode = 1;
  door.CommandLine = std::string(commandLine);
  if (Access(door, commandLine) == kFileMissing) {
    // A blank command line and a file that cannot be read both arrive here; only the first gets
    // the usage text.
    if (pc::TrimBlanks(commandLine).empty()) {
      WriteText(door, "\r\n\r\nConfig File MUST Be On The Command Line!\r\n\r\n");
      NoteRefusal(door, "Config File MUST Be On The Command Line!", "usage: keepwell CONFIG-FILE");
    } else {
      const std::string text = "Could Not Read " + std::string(commandLine) + " Config File";
      WriteText(door, "\r\n\r\n" + text);
      NoteRefusal(door, text, FileProblem(door, door.Log.GivenPath));
    }
    Wait(door, 5);
    throw ProgramEnd{0};
  }
  // Only the first two of the 13 lines are read here. The reader stays open in the door for the
  // others.
  door.ConfigFile.emplace(door.Pc.dos.Open(commandLine, pc::FileMode::Read));
  door.ConfigFile->ExpectLines(13);
  door.State.BbsDirectory = door.ConfigFile->ReadLine();
  door.State.BbsName = door.ConfigFile->ReadLine();
}

void InitDoor(Door& door) {
  DoorState& s = door.State;
  s.LinesSincePause = 0;
  s.WarningState = 0;
  ClearFullScreen(door);
  WriteText(door, palette::kWhite);
  SetCursorShape(door, 1);
  s.StartClock = GetTime(door);
  // Both clocks start equal, so no time has passed at the first comparison.
  s.LastClock = s.StartClock;
  s.LogonTime = door.Pc.clock.TimeText().substr(0, 5);
  if (ReadDropFile(door) == 1) {
    WriteText(door, "\r\n\r\nCould Not Read DOOR.SYS\r\n");
    NoteRefusal(door, "Could Not Read DOOR.SYS", FileProblem(door, s.BbsDirectory + "\\DOOR.SYS"));
    Leave(door);
  }
  // Set only after DOOR.SYS has been read, since the caller's name comes from it.
  door.Log.CallerKnown = true;
  Random(door);
}

// Returns 1 only when the file cannot be opened for reading, and 0 after a full reading; a number
// that overflows its field leaves as a DoorError instead.
int16_t ReadDropFile(Door& door) {
  const std::string path = door.State.BbsDirectory + "\\DOOR.SYS";
  if (Access(door, path) == kFileMissing) return 1;
  pc::LineReader file(door.Pc.dos.Open(path, pc::FileMode::Read));
  // Only 35 lines are needed here; the lines read, up to 52, are kept for LoadDropFileLines.
  file.ExpectLines(52);
  DropFileReading& read = door.DropFileRead;
  read.Path = file.Path();
  read.Lines.clear();
  for (int number = 1; number <= 52; ++number) {
    std::string line;
    if (number <= 35) {
      line = file.ReadLine();
    } else {
      std::optional<std::string> next = file.Next();
      if (!next) break;
      line = *next;
    }
    // A line that is not a number is read as the door always has (the number it begins with,
    // or 0), and the sysop is told; one too large for its field is the overflow error.
    const DropNumber kind = ReadsAsNumber(number, line);
    if (kind != DropNumber::No && !IsNumberText(line) &&
        !(kind == DropNumber::Unused && line.empty())) {
      LogWarning(door, file.Where(number) + NotANumber(line));
    }
    try {
      ReadDropFileLine(door, number, line);
    } catch (const DoorError& error) {
      // Overflow is thrown again with the file and line in front of its detail; other errors pass
      // through unchanged.
      if (error.Code != err::Overflow) throw;
      throw DoorError(err::Overflow, file.Where(number) + error.Detail);
    }
    read.Lines.push_back(std::move(line));
  }
  FinishDropFile(door, file);
  return 0;
}

void InitComPort(Door& door, int16_t portIrq, int16_t portAddress) {
  if (door.State.LocalMode != 1) {
    bool ready = false;
    // DOOR.SYS counts ports from 1 and ComOpen from 0: COM1 is passed as 0, and port 5, passed as
    // 4, is refused.
    if (ComOpen(door, static_cast<int16_t>(door.State.PortNumber - 1), door.State.DteRate, portIrq,
                portAddress) == 0) {
      if (ComSetLine(door, 0, 8) != 0) {
        // ComOpen has already taken the interrupt vector and unmasked the line, so a refused line
        // setting must undo both.
        ComClose(door);
      } else {
        ready = true;
      }
    }
    if (!ready) {
      // Local mode is set before the message, as no port is open to carry it.
      door.State.LocalMode = 1;
      WriteText(door, "\r\n\r\nCould Not Initialize Communications Port!\r\n");
      NoteRefusal(door, "Could Not Initialize Communications Port!",
                  PortDescription(door, portIrq, portAddress));
      Wait(door, 5);
      CloseAllFiles(door);
      throw ProgramEnd{0};
    }
  }
  Status(door, 0);
  IgnoreCtrlBreak(door);
  ClearScreen(door);
}

// Works once for each reading: the lines are moved out and the store emptied, so a second call
// would find 0 lines and throw.
void LoadDropFileLines(Door& door) {
  // The file is read once: the lines are those ReadDropFile read. A file of fewer than 52 is the
  // input-past-end error here, where the door reads the 52.
  DropFileReading& read = door.DropFileRead;
  const auto count = static_cast<int32_t>(read.Lines.size());
  if (count < 52) throw pc::InputPastEndError(read.Path, count, 52);
  for (int number = 1; number <= 52; ++number) {
    door.DropFileLines[number] = std::move(read.Lines[number - 1]);
  }
  read = DropFileReading{};
}

std::string DropFilePath(const Door& door) {
  return door.State.BbsDirectory + "\\DOOR.SYS";
}

// LoadDropFileLines must have run before this; with the entries still empty the result would be 52
// bare line ends, 104 bytes.
std::string DropFileBytes(const Door& door) {
  std::string bytes;
  for (int number = 1; number <= 52; ++number) {
    bytes += door.DropFileLines[number];
    bytes += "\r\n";
  }
  return bytes;
}

// The caller has to call PutInPlace on the result, as RewriteDropFile does. The first time the
// folder refuses a new file, the sysop is told and the event logged; DropFileInPlace keeps later
// rewrites quiet.
pc::Replacement PrepareDropFile(Door& door) {
  pc::Replacement drop = door.Pc.dos.PrepareReplacement(DropFilePath(door), DropFileBytes(door),
                                                        pc::FolderRefuses::RewriteInPlace);
  if (drop.InPlace() && !door.DropFileInPlace) {
    door.DropFileInPlace = true;
    const std::string folder = pc::FolderOf(drop.Target());
    const std::string why = std::strerror(drop.RefusedBecause());
    TellSysop(door, "this node's DOOR.SYS " + drop.Target() +
                        " is rewritten in place, not replaced whole: its folder " + folder +
                        " takes no new file (" + why +
                        "); a door stopped within that write can leave it torn");
    LogEvent(door, "drop-file-in-place",
             {LogText("file", drop.Target()), LogText("folder", folder), LogText("reason", why)});
  }
  return drop;
}

// Returns 0 and writes nothing when DOOR.SYS cannot be opened for reading, otherwise 1 after the
// rewrite.
int16_t RewriteDropFile(Door& door) {
  if (Access(door, DropFilePath(door)) == kFileMissing) return 0;
  // Written beside the old file and renamed over it, so the BBS always finds a whole drop file.
  PrepareDropFile(door).PutInPlace();
  return 1;
}

void AddToTimeCredit(Door& door, int16_t change) {
  const int16_t credit = ReadInt16(door.DropFileLines[42]);
  door.DropFileLines[42] = std::to_string(ToInt16(static_cast<double>(credit) + change));
}
