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
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);

 private:
  struct Range {
    uint16_t First;
    uint16_t Count;
    IoDevice* Device;
  };
  IoDevice* Find(uint16_t port) const;
  std::vector<Range> ranges_;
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
