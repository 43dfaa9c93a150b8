// The first 8259A interrupt controller, at ports 20h and 21h: its mask register (OCW1 at 21h)
// and end-of-interrupt (OCW2 at 20h). Interrupt line n calls vector n + 8, as the PC's BIOS
// programs it. A line is delivered only while its mask bit is clear; the controller takes no
// part in priorities, since each interrupt here runs to its end before the next is raised.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/iobus.h"

namespace pc {

class Pic final : public IoDevice {
 public:
  static constexpr uint16_t kCommandPort = 0x20;  // OCW2: end of interrupt
  static constexpr uint16_t kMaskPort = 0x21;     // OCW1: interrupt mask register
  static constexpr uint8_t kOcw2NonSpecificEoi = 0x20;
  static constexpr uint8_t kOcw2SpecificEoi = 0x60;  // plus the line number
  static constexpr int kVectorOffset = 8;
  // As the BIOS leaves it: timer, keyboard, cascade and floppy lines open, the rest masked.
  static constexpr uint8_t kMaskAtStart = 0xB8;

  explicit Pic(InterruptVectors& vectors) : vectors_(vectors) {}
  Pic(const Pic&) = delete;
  Pic& operator=(const Pic&) = delete;

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  uint8_t ReadImr() const { return imr_; }
  void WriteImr(uint8_t value);
  void WriteOcw2(uint8_t value);

  // Raises interrupt line `line` (0 to 7): calls its vector when the line is not masked, and
  // tells whether it did.
  bool Raise(int line);

  // End-of-interrupt commands received so far.
  int EndOfInterrupts() const { return endOfInterrupts_; }

  // Called after a mask write that opened a line, so that an interrupt waiting on it is raised.
  void OnUnmask(std::function<void()> listener) { onUnmask_ = std::move(listener); }

 private:
  InterruptVectors& vectors_;
  uint8_t imr_ = kMaskAtStart;
  int endOfInterrupts_ = 0;
  std::function<void()> onUnmask_;
};

}  // namespace pc
