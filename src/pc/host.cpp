#include "pc/host.h"

#include <fcntl.h>
#include <unistd.h>

#include "pc/localterminal.h"

namespace pc {

std::unique_ptr<Platform> MakeHostPlatform() {
  // The controlling terminal, when there is one, is the sysop's screen and keyboard.
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0 && !::isatty(tty)) {
    ::close(tty);
    tty = -1;
  }
  return std::make_unique<LocalTerminalPlatform>(tty);
}

}  // namespace pc
