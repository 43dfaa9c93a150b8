#include "frame/fatal.h"

#include <string>

#include "door/comport.h"
#include "door/door.h"
#include "door/leave.h"
#include "door/log.h"
#include "door/terminal.h"
#include "door/wait.h"

namespace {

// The explanation line for each code the handler explains; every other code has none.
std::string_view Explanation(int code) {
  // clang-format off
  switch (code) {
    case 5: return "This error indicates a variable has been loaded improperly.";
    case 52: return "This indicates that a file name or file handle is bad.";
    case 53: return "This indicates that a necessary file cannot be found.";
    case 57: return "This is a device I/O error.  A hardware problem.";
    case 61: return "This is a 'disk full' error.";
    case 62: return "The door is attempting to read past the end of a file.  Check configuration.";
    case 64: return "Bad file name error.";
    case 70: return "Permission denied error.  A network conflict?";
    case 75:
    case 76: return "This is a path/file access error.";
    default: return "";
  }
  // clang-format on
}

}  // namespace

void FatalErrorHandler(Door& door, int code, std::string_view detail) {
  // The handler is the last resort: a failure inside it ends the program all the same. Only the
  // end of the program itself (a carrier lost while the report is sent) passes through.
  NoteFatalError(door, code, Explanation(code), detail);
  try {
    // The code is printed as the runtime prints a number: with a blank before it.
    WriteText(door,
              "\r\n\r\nFatal Program Error.  Error # =  " + std::to_string(code) + "\r\n\r\n");
    WriteText(door, "\r\n\r\n" + std::string(Explanation(code)) + "\r\n\r\n");
    Wait(door, 5);
    if (door.State.LocalMode == 0) ComClose(door);
  } catch (const ProgramEnd&) {
    throw;
  } catch (...) {
  }
  CloseAllFiles(door);
  throw ProgramEnd{0};
}
