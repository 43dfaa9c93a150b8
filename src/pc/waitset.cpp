#include "pc/waitset.h"

#include <errno.h>
#include <sys/epoll.h>
#include <time.h>

#include <algorithm>
#include <climits>

#include "pc/keypath.h"

namespace pc {

namespace {

bool SameWatch(const pollfd& a, const pollfd& b) {
  return a.fd == b.fd && (a.fd < 0 || a.events == b.events);
}

int PollOnce(std::span<pollfd> fds, int64_t timeoutMs, const sigset_t* mask) {
  const timespec timeout{static_cast<time_t>(timeoutMs / 1000),
                         static_cast<long>(timeoutMs % 1000 * 1000000)};
  return ::ppoll(fds.data(), fds.size(), &timeout, mask);
}

}  // namespace

void WaitSet::Forget() {
  epoll_.Reset();
  count_ = 0;
}

KEEPWELL_KEY_PATH bool WaitSet::Follow(std::span<const pollfd> fds) {
  if (!epoll_.Valid()) {
    epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_.Valid()) return false;
    count_ = 0;
  }
  const size_t common = std::min(count_, fds.size());
  // Every watch that goes first, so that a descriptor moved to another place in the list can
  // be watched there.
  for (size_t i = 0; i < count_; ++i) {
    if (i < common && SameWatch(watched_[i], fds[i])) continue;
    if (watched_[i].fd >= 0) ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, watched_[i].fd, nullptr);
    watched_[i].fd = -1;
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    if (i < count_ && SameWatch(watched_[i], fds[i])) continue;
    if (fds[i].fd >= 0) {
      epoll_event event{};
      event.events = static_cast<uint32_t>(static_cast<unsigned short>(fds[i].events));
      event.data.u32 = static_cast<uint32_t>(i);
      if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fds[i].fd, &event) != 0) {
        Forget();
        return false;
      }
    }
    watched_[i] = fds[i];
  }
  count_ = fds.size();
  return true;
}

KEEPWELL_KEY_PATH int WaitSet::Wait(std::span<pollfd> fds, int64_t timeoutMs,
                                    const sigset_t* mask) {
  timeoutMs = std::clamp<int64_t>(timeoutMs, 0, INT_MAX);
  // A descriptor the kernel will not watch so (a closed one, a file, one twice), or more than
  // the set holds: poll tells what it tells of them.
  if (fds.size() > kMost || !Follow(fds)) return PollOnce(fds, timeoutMs, mask);
  for (pollfd& fd : fds) fd.revents = 0;
  std::array<epoll_event, kMost> events{};
  const int ready =
      ::epoll_pwait(epoll_.Get(), events.data(), static_cast<int>(std::max<size_t>(fds.size(), 1)),
                    static_cast<int>(timeoutMs), mask);
  for (int i = 0; i < ready; ++i) {
    pollfd& fd = fds[events[i].data.u32];
    fd.revents = static_cast<short>(events[i].events &
                                    static_cast<unsigned short>(fd.events | POLLHUP | POLLERR));
  }
  return ready;
}

}  // namespace pc
