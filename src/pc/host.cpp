#include "pc/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

#include "pc/localterminal.h"
#include "pc/uniquefd.h"

namespace pc {

std::unique_ptr<Platform> MakeHostPlatform() {
  // The controlling terminal, when there is one, is the sysop's screen and keyboard.
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty && !::isatty(tty.Get())) tty.Reset();
  return std::make_unique<LocalTerminalPlatform>(std::move(tty));
}

namespace {

bool SameFileAs(const struct stat& file, int fd) {
  struct stat other {};
  if (::fstat(fd, &other) != 0) return false;
  if (S_ISCHR(file.st_mode) && S_ISCHR(other.st_mode)) return file.st_rdev == other.st_rdev;
  return file.st_dev == other.st_dev && file.st_ino == other.st_ino;
}

}  // namespace

StandardError WhatIsStandardError() {
  struct stat error {};
  if (::fstat(STDERR_FILENO, &error) != 0) return StandardError::CallerLine;
  // The terminal whose session this is: the one MakeHostPlatform takes as the sysop's. (Only a
  // character device can be a terminal.)
  const pid_t session =
      S_ISCHR(error.st_mode) && ::isatty(STDERR_FILENO) ? ::tcgetsid(STDERR_FILENO) : -1;
  if (session >= 0 && session == ::getsid(0)) return StandardError::SysopTerminal;
  if (SameFileAs(error, STDIN_FILENO) || SameFileAs(error, STDOUT_FILENO)) {
    return StandardError::CallerLine;
  }
  return StandardError::Separate;
}

}  // namespace pc
