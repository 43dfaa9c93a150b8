/*
 * Ends the door in one of two ways, back to the BBS or with the caller's line hung up. Both say
 * goodbye while the port is still open, then close it and throw ProgramEnd with their exit code,
 * so control never returns to the caller.
 */
#include "door/leave.h"

#include <string>

#include "door/comport.h"
#include "door/door.h"
#include "door/log.h"
#include "door/number.h"
#include "door/palette.h"
#include "door/showfile.h"
#include "door/terminal.h"
#include "door/wait.h"

void CloseAllFiles(Door& door) {
  // Resetting an empty handle does nothing, so LogOff can call this twice.
  door.ConfigFile.reset();
}

void Leave(Door& door) {
  WriteAnsi(door, palette::kWhite);
  door.Pc.console.SetAttribute(pc::kNormalAttribute);
  WriteText(door, "\r\n\r\nThis Door Is Another Fine Production Of Quillhaven.\r\n");
  WriteText(door, "\r\nReturning You To " + door.State.BbsName + ".\r\n\r\n");
  Wait(door, 1);
  if (door.State.LocalMode == 0) ComClose(door);
  CloseAllFiles(door);
  door.Pc.video.SetCursor(0, 0);
  throw ProgramEnd{0};
}

void LogOff(Door& door) {
  DoorState& s = door.State;
  NoteEnding(door, Ending::Goodbye);
  CloseAllFiles(door);
  if (s.LocalMode != 1) {
    // Whole minutes up to the last time check, not a fresh clock reading: 179 seconds give 2.
    const int32_t minutesOnline = (s.LastClock - s.StartClock) / 60;
    NewLines(door, 1);
    WriteAnsi(door, palette::kBrightYellow);
    PrintLine(door, "Thanks For Calling " + s.BbsName + ", ", Bell::No, LineEnd::No);
    WriteAnsi(door, palette::kBrightWhite);
    PrintLine(door, s.FirstName, Bell::No, LineEnd::Yes);
    NewLines(door, 1);
    WriteAnsi(door, palette::kBrightCyan);
    PrintLine(door, "Time Online : " + LongToText(minutesOnline) + " Mins.", Bell::No,
              LineEnd::Yes);
    ShowFile(door, s.GenDirectory + "\\ENEWS");
    Wait(door, 3);
    // DTR drops before the port closes, which hangs up the line; Leave omits this because the
    // caller goes back to the BBS.
    ComSetDtr(door, 0);
    ComClose(door);
  }
  CloseAllFiles(door);
  throw ProgramEnd{62};
}
