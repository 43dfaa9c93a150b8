// Standard error as a line of notes for the sysop (a file, a pipe, a socket, the BBS's own
// log) that never holds the program up: a note that cannot be written now waits in a small
// queue and goes with the next note; what the queue cannot hold, or the line refuses, is
// dropped and counted, and the count is written as a note of its own once the line takes
// bytes again.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "pc/uniquefd.h"

namespace pc {

class NoteLine {
 public:
  // No line: every note is dropped.
  NoteLine() = default;
  // Notes to `fd`, through a descriptor of the line's own that never blocks, so that the flags
  // of `fd`, which other programs share, stay as they are. `prefix` begins the count's note.
  NoteLine(int fd, std::string_view prefix);

  bool IsOpen() const { return fd_.Valid(); }
  // Queues `note` (whole lines) and writes what waits, as far as the line takes it now.
  void Write(std::string_view note);
  // Writes what waits, waiting at most `timeoutMs` for the line to take it; true when nothing
  // is left waiting or dropped untold.
  bool Flush(int timeoutMs = 0);
  // Notes dropped and not yet told.
  size_t Dropped() const { return dropped_; }

  // The queue's room: a few notes.
  static constexpr size_t kQueueBytes = 4096;

 private:
  enum class Kind { Stream, Socket, Polled };
  enum class Drained { All, LineFull, Refused };
  struct Note {
    std::string Text;
    size_t Counts = 1;  // the notes it stands for when dropped (a count's note: the count)
  };
  Drained Drain();
  size_t QueuedBytes() const;
  void DropQueue();

  UniqueFd fd_;
  Kind kind_ = Kind::Stream;
  std::string prefix_;
  std::deque<Note> queue_;
  size_t sent_ = 0;  // bytes of the first note already written
  size_t dropped_ = 0;
};

}  // namespace pc
