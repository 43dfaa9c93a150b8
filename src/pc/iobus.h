// The PC's I/O port space and interrupt vector table. Devices claim port ranges; a port that
// no device claims reads FFh, as an empty ISA address does. The vector table holds the
// handlers that the hardware interrupts call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace pc {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

class IoBus {
 public:
  void Map(uint16_t firstPort, uint16_t count, IoDevice* device);
  // The door reads and writes the same device's ports many times in a row (three for every
  // byte it sends): the range last used is tried first. A port that two ranges claim answers
  // from the one mapped first.
  uint8_t In(uint16_t port) {
    if (InLastRange(port)) return last_.Device->In(port);
    IoDevice* device = Find(port);
    return device ? device->In(port) : 0xFF;
  }
  void Out(uint16_t port, uint8_t value) {
    if (InLastRange(port)) {
      last_.Device->Out(port, value);
    } else if (IoDevice* device = Find(port)) {
      device->Out(port, value);
    }
  }

 private:
  struct Range {
    uint16_t First = 0;
    uint16_t Count = 0;
    IoDevice* Device = nullptr;
  };
  bool InLastRange(uint16_t port) const {
    return static_cast<uint16_t>(port - last_.First) < last_.Count;
  }
  // The device of `port`, which becomes the range last used; null where none answers.
  IoDevice* Find(uint16_t port);
  std::vector<Range> ranges_;
  // The range last used; never set while two ranges overlap, where it could stand for a port
  // of the other.
  Range last_;
  bool overlapping_ = false;
};

using InterruptHandler = std::function<void()>;

class InterruptVectors {
 public:
  // DOS interrupt 21h, AH=35h and AH=25h.
  InterruptHandler Get(int vector) const;
  void Set(int vector, InterruptHandler handler);
  // Calls the handler of `vector`, if one is installed (as the processor does on an
  // interrupt).
  void Raise(int vector);

 private:
  std::array<InterruptHandler, 256> handlers_{};
};

}  // namespace pc
