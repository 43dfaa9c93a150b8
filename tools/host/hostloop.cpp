/*
 * Runs the host's waiting in rounds: Watch and WakeBy collect descriptors and a deadline, and Wait
 * polls once, forgets them all and runs the handlers that are due. Everything must therefore be
 * registered again before the next Wait. Signals are read from a descriptor, so they come back as
 * Wait's result and interrupt no code.
 */
#include "host/hostloop.h"

#include <fcntl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace host {

void SetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

Io WriteSome(int fd, std::string& out) {
  while (!out.empty()) {
    // A socket is written with send, which leaves SIGPIPE out of it; a tty with write.
    ssize_t put = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == ENOTSOCK) put = ::write(fd, out.data(), out.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Io::Again;
    if (put <= 0) return Io::Closed;
    out.erase(0, static_cast<size_t>(put));
  }
  return Io::Done;
}

Io ReadSome(int fd, std::string& in) {
  char buffer[kReadSize];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Io::Again;
    // A read of 0 bytes is the end of the input, and counts as closed just as an error does.
    if (got <= 0) return Io::Closed;
    in.append(buffer, static_cast<size_t>(got));
    return Io::Done;
  }
}

EventLoop::EventLoop(const HostClock& clock) : clock_(clock) {
  sigset_t mask;
  sigemptyset(&mask);
  // A signalfd delivers only signals that are blocked; otherwise their usual action would still be
  // taken.
  for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&mask, sig);
  ::sigprocmask(SIG_BLOCK, &mask, &oldMask_);
  signals_.Reset(::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signals_) {
    ::sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
    throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
  }
  ::signal(SIGPIPE, SIG_IGN);
}

EventLoop::~EventLoop() {
  ::sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
}

void EventLoop::Watch(int fd, short events, Handler handler) {
  fds_.push_back({fd, events, 0});
  handlers_.push_back(std::move(handler));
}

void EventLoop::WakeBy(Clock::time_point when) {
  if (!wake_ || when < *wake_) wake_ = when;
}

std::vector<int> EventLoop::Wait() {
  // The signals take entry 0, with an empty handler to keep both lists in step; the handler loop
  // starts at 1.
  fds_.insert(fds_.begin(), pollfd{signals_.Get(), POLLIN, 0});
  handlers_.insert(handlers_.begin(), nullptr);
  long long longest = 60000;
  if (const auto clockWants = clock_.LongestWait()) longest = clockWants->count();
  int timeoutMs = -1;
  if (wake_) {
    // Rounded up, since 0.3 ms cut to 0 would make the loop spin until the deadline; one already
    // past gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake_ - clock_.Now()).count();
    timeoutMs = static_cast<int>(std::clamp<long long>(wait, 0, longest));
  } else if (clock_.LongestWait()) {
    timeoutMs = static_cast<int>(longest);
  }
  const int ready = ::poll(fds_.data(), fds_.size(), timeoutMs);
  // An interrupted poll counts as a round in which nothing was ready.
  if (ready < 0 && errno != EINTR) {
    throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
  }
  std::vector<int> signals;
  // The handlers may watch again for the next round: this round's entries are taken first.
  std::vector<pollfd> fds = std::move(fds_);
  std::vector<Handler> handlers = std::move(handlers_);
  fds_.clear();
  handlers_.clear();
  wake_.reset();
  if (ready <= 0) return signals;
  if (fds[0].revents != 0) {
    signalfd_siginfo info{};
    while (::read(signals_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      signals.push_back(static_cast<int>(info.ssi_signo));
    }
  }
  for (size_t i = 1; i < fds.size(); ++i) {
    // Hang-ups and errors are reported even when not asked for, so any event runs the handler.
    if (fds[i].revents != 0) handlers[i](fds[i].revents);
  }
  return signals;
}

}  // namespace host
