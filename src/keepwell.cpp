#include "keepwell.h"

#include <exception>
#include <new>
#include <string>

#include "door/access.h"
#include "door/door.h"
#include "door/initdoor.h"
#include "door/leave.h"
#include "door/log.h"
#include "door/number.h"
#include "door/palette.h"
#include "door/showfile.h"
#include "door/terminal.h"
#include "frame/commit.h"
#include "frame/config.h"
#include "frame/fatal.h"
#include "frame/gapuser.h"
#include "frame/hostfiles.h"
#include "frame/prompt.h"
#include "frame/screens.h"
#include "frame/vaultusers.h"
#include "games/dice.h"
#include "games/lucky13.h"
#include "games/poker.h"
#include "pc/text.h"
#include "sysop/usereditor.h"
#include "vaults/bytevault.h"
#include "vaults/filevault.h"
#include "vaults/timevault.h"

namespace {

// A start-up refusal: the message at row 11 in magenta, a key, and back to the BBS. `file` is
// the host file it concerns, for the sysop's note.
[[noreturn]] void Refuse(Door& door, std::string_view text, std::string_view file) {
  NoteRefusal(door, text, FileProblem(door, file));
  CloseAllFiles(door);
  PositionCursor(door, 11, 1);
  WriteAnsi(door, palette::kBrightMagenta);
  PrintLine(door, std::string(21, ' ') + std::string(text), Bell::No, LineEnd::Yes);
  PositionCursor(door, 22, 1);
  PressAnyKey(door);
  Leave(door);
}

[[noreturn]] void RefuseEntryLimit(Door& door) {
  NoteRefusal(
      door,
      "You Cannot Enter Keepwell More Than " + IntToText(door.Config.Logins) + " Times Per Day.",
      IntToText(door.Caller.EntriesToday) + " entries today, LOGINS " +
          IntToText(door.Config.Logins));
  PositionCursor(door, 16, 1);
  WriteAnsi(door, palette::kBrightMagenta);
  PrintLine(door, std::string(13, ' ') + "You Cannot Enter Keepwell More Than ", Bell::No,
            LineEnd::No);
  WriteAnsi(door, palette::kBrightWhite);
  PrintLine(door, IntToText(door.Config.Logins), Bell::No, LineEnd::No);
  WriteAnsi(door, palette::kBrightMagenta);
  PrintLine(door, " Times Per Day.", Bell::No, LineEnd::Yes);
  PositionCursor(door, 22, 1);
  PressAnyKey(door);
  Leave(door);
}

bool Enabled(const std::string& switches, char letter) {
  return switches.find(letter) != std::string::npos;
}

}  // namespace

void StartUp(Door& door, std::string_view commandTail) {
  // The fatal error handler is armed by RunKeepwell around all of this, and DropFileLines
  // exist with the Door. The command-line text is the configuration file's path, which DOS
  // hands over in upper case.
  const std::string path = CommandTail(commandTail);
  // The path in its own case, without the blanks around it, for the sysop's notes.
  door.Log.GivenPath = pc::TrimBlanks(commandTail);
  // A commit of two files that a door (of any node) died within is finished first, before any
  // of them is read.
  FinishLeftIntents(door);
  // The configuration's first two lines (the BBS's folder and name), then DOOR.SYS, the
  // clocks and the generator's seed, then the configuration's lines 3 to 13.
  ReadConfigHead(door, path);
  InitDoor(door);
  ReadConfig(door);
  CloseAllFiles(door);
  // The caller's port and the status line; from here on every message reaches the caller too.
  InitComPort(door, door.Config.PortIrq, door.Config.PortAddress);
  door.UserFileName = "VAULTUSR.DAT";
  // Whether the BBS runs events.
  if (Access(door, door.State.BbsDirectory + "\\GAPBBS.CNF") == kFileMissing) {
    Refuse(door, "Keepwell Cannot Read GAPBBS.CNF File...",
           door.State.BbsDirectory + "\\GAPBBS.CNF");
  }
  ReadEventsFlag(door);
  // The event schedule, only when events are in use.
  if (door.EventsActive == "Y") {
    if (Access(door, door.State.BbsDirectory + "\\EVENTS.DAT") == kFileMissing) {
      Refuse(door, "Keepwell Cannot Read EVENTS.DAT File...",
             door.State.BbsDirectory + "\\EVENTS.DAT");
    }
    LoadEvents(door);
  }
  // DOOR.SYS's 52 lines kept for its rewrites, and the caller's record found or made.
  LoadDropFileLines(door);
  FindCallerRecord(door);
  // The entry's line, and a look at USERS.DAT, change nothing the caller sees: they are
  // written once the menu is on his line, in this order, before any other line.
  HoldStartLines(door, [](Door& d) {
    LogEntry(d);
    // A USERS.DAT that the File and Byte Vaults will not be able to use is told now, at the
    // first call, not when a caller opens one of them.
    if (Enabled(d.Config.Config, 'F') || Enabled(d.Config.Config, 'B')) {
      const std::string problem = HostUserProblem(d);
      if (!problem.empty()) {
        LogWarning(d, "the File and Byte Vaults cannot use USERS.DAT: " + problem);
      }
    }
  });
}

void RunMainMenu(Door& door) {
  for (;;) {
    ClearScreen(door);
    if (door.State.Graphics != 1) NewLines(door, 5);
    ShowTitle(door);
    if (door.Config.Logins > 0 && door.Caller.EntriesToday > door.Config.Logins) {
      RefuseEntryLimit(door);
    }
    ShowMainMenu(door, door.Config.Config, door.Config.Games);
    PositionCursor(door, 22, 1);
    ShowPrompt(door, "Keepwell ", "Command", "", "?", " = Help", 1);
    const std::string command = InputText(door, 1);
    if (command == "?" || command == "/") {
      ClearScreen(door);
      ShowFile(door, "HELP");
      PressAnyKey(door);
    } else if (command == "G") {
      LogOff(door);
    } else if (command == "Q") {
      NoteEnding(door, Ending::Quit);
      Leave(door);
    } else if (command == "B" && Enabled(door.Config.Config, 'B')) {
      RunByteVault(door);
    } else if (command == "F" && Enabled(door.Config.Config, 'F')) {
      RunFileVault(door);
    } else if (command == "T" && Enabled(door.Config.Config, 'T')) {
      RunTimeVault(door);
    } else if (command == "H" && Enabled(door.Config.Games, 'H')) {
      PlayHighLowDice(door);
    } else if (command == "L" && Enabled(door.Config.Games, 'L')) {
      PlayLucky13(door);
    } else if (command == "V" && Enabled(door.Config.Games, 'V')) {
      PlayVideoPoker(door);
    }
  }
}

int RunKeepwell(Door& door, std::string_view commandTail) {
  door.Console.UserEditorHotKey = RunUserEditorHotKey;
  try {
    try {
      StartUp(door, commandTail);
      RunMainMenu(door);
    } catch (const ProgramEnd&) {
      throw;
    } catch (const DoorError& error) {
      FatalErrorHandler(door, error.Code, error.Detail);
    } catch (const std::bad_alloc&) {
      FatalErrorHandler(door, err::OutOfMemory);
    } catch (const std::exception& error) {
      FatalErrorHandler(door, err::InternalError, error.what());
    } catch (...) {
      // A failure of the machine itself (a thread or a system call the runtime makes, or
      // anything else thrown): the runtime's internal error.
      FatalErrorHandler(door, err::InternalError);
    }
  } catch (const ProgramEnd& end) {
    LogEnding(door, end.ExitCode);
    return end.ExitCode;
  } catch (...) {
    // Only ProgramEnd leaves the fatal error handler; should anything else, the run still ends
    // with exit code 0.
    LogEnding(door, 0);
  }
  return 0;
}
