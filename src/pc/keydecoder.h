// Turns the bytes a terminal sends for its keys into BIOS key words: plain characters as
// themselves, function, cursor and editing keys as ASCII 0 with the PC's scan code. Knows the
// forms of xterm, VT220, rxvt, the linux console, tmux and screen. The decoder has no clock:
// the caller tells it how much time passed without a byte, so that a lone ESC becomes the
// Escape key after a short pause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class KeyDecoder {
 public:
  // A lone ESC is the Escape key when no byte follows it within this time.
  static constexpr int kEscapeDelayMs = 50;

  // One byte from the terminal.
  void Add(uint8_t byte);
  // `elapsedMs` passed without a byte; an unfinished ESC turns into Escape once the pause
  // reaches kEscapeDelayMs, any other unfinished sequence is dropped.
  void Timeout(int elapsedMs);
  // How long the pending pause may still last before Timeout acts; -1 when nothing waits.
  int MsUntilTimeout() const;

  // The keys decoded so far, oldest first; the decoder forgets them.
  std::vector<uint16_t> TakeKeys();
  // Forgets a half-read sequence and the decoded keys.
  void Reset();

 private:
  enum class State { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8 };

  void Ground(uint8_t byte);
  void Csi(uint8_t byte);
  void Ss3(uint8_t byte);
  void DispatchCsi(uint8_t final);
  // Takes a digit or ';' of a sequence's numbers; false for any other byte.
  bool CollectParam(uint8_t byte);
  void Emit(uint16_t key) { keys_.push_back(key); }
  int Param(size_t index, int fallback) const;

  State state_ = State::Ground;
  int waitedMs_ = 0;
  // The control sequence being read: its numbers, and whether it has anything we do not know.
  std::vector<int> params_;
  bool paramStarted_ = false;
  bool foreign_ = false;
  int sequenceBytes_ = 0;
  // The UTF-8 character being read.
  char32_t utf8Char_ = 0;
  int utf8Need_ = 0;
  char32_t utf8Min_ = 0;
  std::vector<uint16_t> keys_;
};

}  // namespace pc
