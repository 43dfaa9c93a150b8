// The platform of the real program: the controlling terminal as the sysop's local screen and
// keyboard when it is not the caller's line, otherwise a screen kept in memory only.
#pragma once

#include <memory>

#include "pc/platform.h"

namespace pc {

std::unique_ptr<Platform> MakeHostPlatform();

}  // namespace pc
