/*
 * Stamps each text, queues it and writes what standard error takes at once. Line and Text both end
 * in Put, which queues a line whole or counts it as dropped, then calls Flush; the host's loop
 * calls Flush again when WaitingFd has room.
 */
#include "host/hostlog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace host {

HostLog::HostLog(const HostClock& clock, int fd) : clock_(clock), fd_(fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return;
  // A socket cannot be reopened through /proc, so Flush asks for no waiting on each send instead.
  if (S_ISSOCK(status.st_mode)) {
    socket_ = true;
  } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    own_.Reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (own_) {
      fd_ = own_.Get();
    } else {
      // Without /proc the shared description becomes non-blocking itself.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  // A regular file takes every line at once.
}

void HostLog::Line(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // A text longer than 511 bytes is cut there.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Put(text);
}

void HostLog::Text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  Put(shown);
}

void HostLog::Put(const std::string& text) {
  const std::tm local = LocalNow(clock_);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const std::string line = std::string(stamp) + " keepwell-host: " + text + "\n";
  if (queue_.size() + line.size() > kQueueLimit) {
    ++dropped_;
    return;
  }
  queue_ += line;
  Flush();
}

void HostLog::Flush() {
  while (!queue_.empty()) {
    const ssize_t put = socket_
                            ? ::send(fd_, queue_.data(), queue_.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                            : ::write(fd_, queue_.data(), queue_.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (put <= 0) {
      // Standard error refuses the log (closed, or a full disk): what waits is lost, and the
      // count stays for when it takes lines again.
      for (char c : queue_) dropped_ += c == '\n';
      queue_.clear();
      return;
    }
    // A write may stop in the middle of a line; the rest stays at the front, so the next Flush
    // goes on from that byte.
    queue_.erase(0, static_cast<size_t>(put));
    if (queue_.empty() && dropped_ > 0) {
      char note[128];
      std::snprintf(note, sizeof note,
                    "%" PRIu64 " lines of this log were dropped while its standard error took none",
                    dropped_);
      // Reset before Put, because Put calls Flush again: with the count still set, that Flush
      // would empty the queue and log another note, without end.
      dropped_ = 0;
      Put(note);
    }
  }
}

}  // namespace host
