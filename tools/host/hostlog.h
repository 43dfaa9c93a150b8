// The host's log: one line an event on its standard error, each beginning with the date and
// time of the host's clock. Writing it never holds the host up: a line its standard error
// cannot take now (a pipe nobody reads, a terminal paused with Ctrl-S) waits in a bounded queue
// that the host's loop flushes when there is room; a line that finds the queue full is dropped
// and counted, and the count is logged once lines go out again.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/hostclock.h"
#include "pc/uniquefd.h"

namespace host {

class HostLog {
 public:
  // The most of the log that waits for its standard error.
  static constexpr size_t kQueueLimit = 64 * 1024;

  explicit HostLog(const HostClock& clock, int fd = STDERR_FILENO);
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  // "YYYY-MM-DD HH:MM:SS keepwell-host: " and the text.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same for a text given whole, such as a line another program wrote: its control bytes
  // are written as \xHH, so that nothing in it can end the line or reach the sysop's terminal
  // as a command.
  void Text(std::string_view text);

  // The descriptor to watch for room while lines wait; -1 when none does.
  int WaitingFd() const { return queue_.empty() ? -1 : fd_; }
  // Writes as much of what waits as the standard error takes now.
  void Flush();

 private:
  void Put(const std::string& text);

  const HostClock& clock_;
  // A description of standard error of the log's own, non-blocking, where standard error is a
  // pipe or a terminal: the description the host shares with its shell stays as it was.
  pc::UniqueFd own_;
  int fd_;
  bool socket_ = false;
  std::string queue_;
  uint64_t dropped_ = 0;  // lines since the last that went out
};

}  // namespace host
