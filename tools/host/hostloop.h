// The host's event loop and the buffers of its lines: one poll(2) a round over every
// descriptor that has something to do, the host's signals among them, and the earliest
// deadline of any call.
#pragma once

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/hostclock.h"
#include "pc/uniquefd.h"

namespace host {

// The most output held for one line. While a caller's output is above it, the host reads
// nothing more from that caller or from the door for that caller, so that a caller who sends
// and never reads costs the host no more than this and one read.
inline constexpr size_t kPendingLimit = 64 * 1024;
// One read from a line.
inline constexpr size_t kReadSize = 4096;

void SetNonBlocking(int fd, bool on);

enum class Io {
  Done,    // all written, or something read
  Again,   // the descriptor takes or has nothing more just now
  Closed,  // the other end is gone
};
// Writes as much of `out` as the descriptor takes now and takes it off `out`.
Io WriteSome(int fd, std::string& out);
// Appends what the descriptor has now, at most kReadSize bytes, to `in`.
Io ReadSome(int fd, std::string& in);

class EventLoop {
 public:
  // SIGCHLD, SIGINT, SIGTERM and SIGHUP come through the loop from now on; SIGPIPE is ignored.
  // Wake-up times are on `clock`.
  explicit EventLoop(const HostClock& clock);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The signal mask the host had before: a child the host starts gets it back.
  const sigset_t& OldMask() const { return oldMask_; }

  using Handler = std::function<void(short revents)>;
  // Watches `fd` for `events` in the next Wait only; `handler` runs when it is ready.
  void Watch(int fd, short events, Handler handler);
  // The next Wait returns by `when` at the latest.
  void WakeBy(Clock::time_point when);
  // Waits for a watched descriptor, a signal or the earliest wake-up time, runs the handlers
  // of the descriptors that are ready, and gives back the signals that came.
  std::vector<int> Wait();

 private:
  const HostClock& clock_;
  pc::UniqueFd signals_;
  sigset_t oldMask_{};
  std::vector<pollfd> fds_;
  std::vector<Handler> handlers_;
  std::optional<Clock::time_point> wake_;
};

}  // namespace host
