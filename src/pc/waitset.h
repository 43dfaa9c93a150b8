// A wait on a few descriptors whose watches stay set up in the kernel from one wait to the
// next (an epoll set). A wait then costs the kernel one look at what is ready, where poll sets
// up a watch on each descriptor and takes it down again each time, the sysop's terminal's the
// dearest; the idle wait runs once a key. The set follows the descriptors and the events each
// wait asks for. The kernel drops the watch of a descriptor closed while in the set on its own,
// so whoever closes one tells the set (Forget) before that number can be waited on again.
#pragma once

#include <poll.h>
#include <signal.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pc/uniquefd.h"

namespace pc {

class WaitSet {
 public:
  // The most descriptors a wait watches through the set; a wait on more polls them as before.
  static constexpr size_t kMost = 8;

  // Waits as ppoll does: until one of `fds` (fd -1: none) has one of its events, a hang-up or
  // an error (set in its revents), or `timeoutMs` have passed, or a signal came, with the
  // signal mask `mask` during the wait (null: the mask as it is). Returns how many descriptors
  // have events, 0 at the timeout, -1 with errno at a failure or a signal.
  int Wait(std::span<pollfd> fds, int64_t timeoutMs, const sigset_t* mask);
  // Forgets every watch: a descriptor that was in the set has been closed.
  void Forget();

 private:
  // Makes the set watch `fds`; false when the kernel refuses one of them.
  bool Follow(std::span<const pollfd> fds);

  UniqueFd epoll_;
  std::array<pollfd, kMost> watched_{};  // what the set watches, by place in the wait's list
  size_t count_ = 0;
};

}  // namespace pc
