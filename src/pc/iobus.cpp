#include "pc/iobus.h"

namespace pc {

void IoBus::Map(uint16_t firstPort, uint16_t count, IoDevice* device) {
  ranges_.push_back(Range{firstPort, count, device});
}

IoDevice* IoBus::Find(uint16_t port) const {
  for (const Range& range : ranges_) {
    if (port >= range.First && port < range.First + range.Count) return range.Device;
  }
  return nullptr;
}

uint8_t IoBus::In(uint16_t port) {
  IoDevice* device = Find(port);
  return device ? device->In(port) : 0xFF;
}

void IoBus::Out(uint16_t port, uint8_t value) {
  if (IoDevice* device = Find(port)) device->Out(port, value);
}

InterruptHandler InterruptVectors::Get(int vector) const {
  return handlers_[static_cast<size_t>(vector & 0xFF)];
}

void InterruptVectors::Set(int vector, InterruptHandler handler) {
  handlers_[static_cast<size_t>(vector & 0xFF)] = std::move(handler);
}

void InterruptVectors::Raise(int vector) {
  // A copy, so that a handler may replace its own vector while it runs.
  const InterruptHandler& installed = handlers_[static_cast<size_t>(vector & 0xFF)];
  if (!installed) return;
  const InterruptHandler handler = installed;
  handler();
}

}  // namespace pc
