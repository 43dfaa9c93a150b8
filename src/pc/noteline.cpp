#include "pc/noteline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace pc {
namespace {

// What a pipe takes whole once poll has seen room in it.
constexpr size_t kPipeBytes = 4096;
// The major number of Linux's memory devices: /dev/null, /dev/zero, /dev/full and the rest.
constexpr unsigned kMemoryDevices = 1;

}  // namespace

NoteLine::NoteLine(int fd, std::string_view prefix) : prefix_(prefix) {
  struct stat line {};
  if (fd < 0 || ::fstat(fd, &line) != 0) return;
  if (S_ISSOCK(line.st_mode)) {
    // A socket is sent to with MSG_DONTWAIT, which changes nothing shared.
    fd_.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    kind_ = Kind::Socket;
  } else if (S_ISCHR(line.st_mode) && major(line.st_rdev) == kMemoryDevices) {
    // /dev/null (where many BBSes leave a door's standard error) and the other memory devices
    // take every write at once, as a regular file does: no description of its own is needed.
    fd_.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    kind_ = Kind::Stream;
  } else if (S_ISFIFO(line.st_mode) || S_ISCHR(line.st_mode)) {
    // A pipe or a terminal (one paused with Ctrl-S) opened anew: a description of its own, that
    // does not block. Where that cannot be, a copy of the descriptor, written only when poll
    // finds room.
    fd_.Reset(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                     O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    kind_ = Kind::Stream;
    if (!fd_) {
      fd_.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
      kind_ = Kind::Polled;
    }
  } else {
    // A regular file takes every write at once.
    fd_.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    kind_ = Kind::Stream;
  }
}

size_t NoteLine::QueuedBytes() const {
  size_t bytes = 0;
  for (const Note& note : queue_) bytes += note.Text.size();
  return bytes - sent_;
}

void NoteLine::DropQueue() {
  for (const Note& note : queue_) dropped_ += note.Counts;
  queue_.clear();
  sent_ = 0;
}

void NoteLine::Write(std::string_view note) {
  if (!fd_) return;
  if (QueuedBytes() + note.size() > kQueueBytes) Drain();
  if (QueuedBytes() + note.size() > kQueueBytes) {
    ++dropped_;
    return;
  }
  queue_.push_back(Note{std::string(note)});
  Drain();
}

NoteLine::Drained NoteLine::Drain() {
  for (;;) {
    if (!fd_) return Drained::Refused;
    if (queue_.empty()) {
      if (dropped_ == 0) return Drained::All;
      // The notes dropped are told as soon as the line takes bytes again.
      queue_.push_back(Note{prefix_ + std::to_string(dropped_) +
                                (dropped_ == 1 ? " note" : " notes") +
                                " could not be written here: standard error took no more\n",
                            dropped_});
      dropped_ = 0;
    }
    if (kind_ == Kind::Polled) {
      pollfd room{fd_.Get(), POLLOUT, 0};
      if (::poll(&room, 1, 0) != 1) return Drained::LineFull;
      if ((room.revents & POLLOUT) == 0) {
        if ((room.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) return Drained::LineFull;
      }
    }
    const std::string& text = queue_.front().Text;
    size_t piece = text.size() - sent_;
    if (kind_ == Kind::Polled && piece > kPipeBytes) piece = kPipeBytes;
    const char* from = text.data() + sent_;
    const ssize_t n = kind_ == Kind::Socket
                          ? ::send(fd_.Get(), from, piece, MSG_DONTWAIT | MSG_NOSIGNAL)
                          : ::write(fd_.Get(), from, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Drained::LineFull;
    if (n <= 0) {
      // The line refuses the notes (a full disk, /dev/full): what waits is dropped. A line
      // whose reader is gone takes nothing more.
      const int error = n < 0 ? errno : EIO;
      DropQueue();
      if (error == EPIPE || error == EBADF || error == ECONNRESET) fd_.Reset();
      return Drained::Refused;
    }
    sent_ += static_cast<size_t>(n);
    if (sent_ == text.size()) {
      queue_.pop_front();
      sent_ = 0;
    }
  }
}

bool NoteLine::Flush(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const Drained drained = Drain();
    if (drained == Drained::All) return true;
    if (drained == Drained::Refused) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd room{fd_.Get(), POLLOUT, 0};
    ::poll(&room, 1, static_cast<int>(left.count()));
  }
}

}  // namespace pc
