// The host's log: one line an event on its standard error, each beginning with the date and
// time of the host's clock.
#pragma once

#include <unistd.h>

#include "host/hostclock.h"

namespace host {

class HostLog {
 public:
  explicit HostLog(const HostClock& clock, int fd = STDERR_FILENO) : clock_(clock), fd_(fd) {}
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  // "YYYY-MM-DD HH:MM:SS keepwell-host: " and the text.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  const HostClock& clock_;
  int fd_;
};

}  // namespace host
