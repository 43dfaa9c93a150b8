// The BIOS keyboard (interrupt 16h): a queue of keys, each an ASCII code and a scan code.
// The host side pushes keys; the door tests for a key and reads it as the BIOS gives it.
#pragma once

#include <cstdint>
#include <deque>

namespace pc {

// Scan codes of the keys that have no ASCII code (the BIOS gives ASCII 0 with them).
namespace scan {
inline constexpr uint8_t F1 = 0x3B, F2 = 0x3C, F3 = 0x3D, F4 = 0x3E, F5 = 0x3F, F6 = 0x40,
                         F7 = 0x41, F8 = 0x42, F9 = 0x43, F10 = 0x44, F11 = 0x85, F12 = 0x86;
inline constexpr uint8_t CtrlF10 = 0x67;
inline constexpr uint8_t Home = 0x47, Up = 0x48, PgUp = 0x49, Left = 0x4B, Right = 0x4D, End = 0x4F,
                         Down = 0x50, PgDn = 0x51, Insert = 0x52, Delete = 0x53;
}  // namespace scan

// A BIOS key word: scan code in the high byte, ASCII code in the low byte.
inline constexpr uint16_t AsciiKey(uint8_t ascii) {
  return ascii;
}
inline constexpr uint16_t ExtendedKey(uint8_t scanCode) {
  return static_cast<uint16_t>(scanCode << 8);
}

class Keyboard {
 public:
  // AH=01h: is a key waiting?
  bool KeyAvailable() const;
  // AH=01h: the waiting key without taking it; 0 when none.
  uint16_t PeekKey() const;
  // AH=00h: take the waiting key; 0 when none (the BIOS would wait; the door never calls it
  // without a key waiting).
  uint16_t ReadKey();

  void Push(uint16_t key);

 private:
  std::deque<uint16_t> keys_;
};

}  // namespace pc
