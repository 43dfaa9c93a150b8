#include "door/drive.h"

#include "door/door.h"
#include "door/gettime.h"
#include "door/log.h"
#include "door/status.h"
#include "door/terminal.h"
#include "pc/errors.h"

namespace {

// The machine has one drive: C.
constexpr char kDriveLetter = 'C';

}  // namespace

std::string GetCurrentDir(Door& door) {
  std::string directory = door.Pc.dos.CurrentDirectory();
  if (directory.empty()) return "";
  for (char& c : directory) {
    if (c == '/') c = '\\';
  }
  // The directory is given from the root, so its own leading "\" follows the drive's ":".
  if (directory.front() != '\\') directory = '\\' + directory;
  return std::string(1, kDriveLetter) + ":" + directory;
}

void RestoreDir(Door& door, const std::string& path) {
  // Selecting the path's drive changes nothing on a machine with one drive; the folder does.
  if (!path.empty()) door.Pc.dos.ChangeDirectory(path);
}

void DosShell(Door& door, KeyFetch from) {
  const int16_t creditedBefore = door.State.MinutesCredited;
  const int32_t outerStart = StartSysopTime(door);
  if (from == KeyFetch::GetKey) {
    PrintLine(door, "\r\n\r\n" + door.State.SysopName + " Has Exited To Dos, Please Wait ...",
              Bell::Yes, LineEnd::Yes);
  } else {
    PrintLine(door, "\r\n\r\nSysOp Has Exited To DOS, Please Wait...", Bell::No, LineEnd::Yes);
  }
  const std::string directory = GetCurrentDir(door);
  // The serial port stays open while the sysop is in the shell.
  if (!door.Pc.RunShell()) {
    throw DoorError(err::FileNotFound, "starting the sysop's shell ($SHELL, or /bin/sh) failed");
  }
  RestoreDir(door, directory);
  ClearFullScreen(door);
  Status(door, 0);
  if (from == KeyFetch::GetInputKey) SetCursorShape(door, 1);
  door.State.ActivityClock = GetTime(door);
  CreditSysopTime(door, outerStart);
  LogEvent(door, "shell",
           {LogNumber("minutes-given-back", door.State.MinutesCredited - creditedBefore)});
  if (from == KeyFetch::GetKey) {
    PrintLine(door, "\r\nI'm Back!", Bell::Yes, LineEnd::Yes);
  } else {
    PrintLine(door, "\r\nSysOp Has Returned From DOS.", Bell::No, LineEnd::Yes);
  }
}
