// The platform of the real program: the controlling terminal as the sysop's local screen and
// keyboard when it is not the caller's line, otherwise a screen kept in memory only.
#pragma once

#include <memory>

#include "pc/platform.h"

namespace pc {

std::unique_ptr<Platform> MakeHostPlatform();

// What the program's standard error is: the caller's line (standard input or output, where
// nothing but the door's own bytes may go), the sysop's terminal (which shows the door's
// screen), or anything else (a file, a pipe, the BBS's log).
enum class StandardError { CallerLine, SysopTerminal, Separate };
StandardError WhatIsStandardError();

}  // namespace pc
