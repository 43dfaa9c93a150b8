/*
 * Finds the device for a port by searching the ranges in mapping order, and keeps the interrupt
 * handlers that Raise calls.
 */
#include "pc/iobus.h"

#include "pc/keypath.h"

namespace pc {

void IoBus::Map(uint16_t firstPort, uint16_t count, IoDevice* device) {
  // Held wider than 16 bits: FFF8h plus 8 is 10000h here, not 0.
  const unsigned end = unsigned{firstPort} + count;
  for (const Range& range : ranges_) {
    if (firstPort < unsigned{range.First} + range.Count && range.First < end) overlapping_ = true;
  }
  ranges_.push_back(Range{firstPort, count, device});
  // Count 0 matches no port, so the next access searches again.
  last_ = Range{};
}

KEEPWELL_KEY_PATH IoDevice* IoBus::Find(uint16_t port) {
  for (const Range& range : ranges_) {
    if (port >= range.First && port < range.First + range.Count) {
      if (!overlapping_) last_ = range;
      return range.Device;
    }
  }
  return nullptr;
}

InterruptHandler InterruptVectors::Get(int vector) const {
  // Only the low byte counts: 121h selects entry 21h.
  return handlers_[static_cast<size_t>(vector & 0xFF)];
}

void InterruptVectors::Set(int vector, InterruptHandler handler) {
  handlers_[static_cast<size_t>(vector & 0xFF)] = std::move(handler);
}

KEEPWELL_KEY_PATH void InterruptVectors::Raise(int vector) {
  // A copy, so that a handler may replace its own vector while it runs.
  const InterruptHandler& installed = handlers_[static_cast<size_t>(vector & 0xFF)];
  // Calling an empty std::function would throw.
  if (!installed) return;
  const InterruptHandler handler = installed;
  handler();
}

}  // namespace pc
