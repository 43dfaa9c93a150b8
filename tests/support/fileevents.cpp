/*
 * Turns the kernel's inotify records for one folder into strings a test can compare. The watch
 * starts in the constructor, so what happened in the folder before that is not seen. Take empties
 * the kernel's queue, and TakeWrites filters what Take returns, so both draw on one stream: an
 * event handed out, or filtered away, by one call does not come back in the next.
 */
#include "support/fileevents.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace rig {

namespace {

constexpr uint32_t kWatched = IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_CREATE |
                              IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// The first bit that matches gives the name. OTHER covers records the kernel sends unasked, such
// as a queue overflow.
std::string EventName(uint32_t mask) {
  if (mask & IN_OPEN) return "OPEN";
  if (mask & IN_MODIFY) return "MODIFY";
  if (mask & IN_CLOSE_WRITE) return "CLOSE_WRITE";
  if (mask & IN_CLOSE_NOWRITE) return "CLOSE_NOWRITE";
  if (mask & IN_CREATE) return "CREATE";
  if (mask & IN_DELETE) return "DELETE";
  if (mask & IN_MOVED_FROM) return "MOVED_FROM";
  if (mask & IN_MOVED_TO) return "MOVED_TO";
  return "OTHER";
}

// "DOOR.SYS.kw1234" as "DOOR.SYS.kw".
std::string WithoutProcessNumber(std::string name) {
  // Only digits that run to the very end count as the number: "A.kw12" becomes "A.kw", while
  // "A.kw12x" stays whole.
  const size_t kw = name.rfind(".kw");
  if (kw == std::string::npos) return name;
  size_t end = kw + 3;
  while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
  if (end == name.size()) name.resize(kw + 3);
  return name;
}

}  // namespace

FileEvents::FileEvents(const std::string& folder) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), kWatched) < 0) {
    throw std::runtime_error("no inotify watch on " + folder);
  }
}

FileEvents::~FileEvents() {
  if (fd_ >= 0) close(fd_);
}

std::vector<std::string> FileEvents::Take() {
  std::vector<std::string> events;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    // The descriptor does not block, so an empty queue makes read return -1 and ends the loop.
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      std::string name = event->len > 0 ? std::string(event->name) : std::string();
      events.push_back(EventName(event->mask) + " " + WithoutProcessNumber(name));
      // Records vary in length: len counts the name with its zero padding, so the next header
      // starts after both.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return events;
}

std::vector<std::string> FileEvents::TakeWrites() {
  std::vector<std::string> writes;
  for (const std::string& event : Take()) {
    // The sysop's log takes a line after each transaction; it is none of the transaction's files.
    if (event.ends_with(" KEEPWELL.LOG")) continue;
    if (event.rfind("MODIFY ", 0) == 0 || event.rfind("CLOSE_WRITE ", 0) == 0 ||
        event.rfind("MOVED_TO ", 0) == 0 || event.rfind("DELETE ", 0) == 0) {
      writes.push_back(event);
    }
  }
  return writes;
}

}  // namespace rig
