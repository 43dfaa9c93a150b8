#include "pc/keyboard.h"

namespace pc {

bool Keyboard::KeyAvailable() const {
  return !keys_.empty();
}

uint16_t Keyboard::PeekKey() const {
  return keys_.empty() ? 0 : keys_.front();
}

uint16_t Keyboard::ReadKey() {
  if (keys_.empty()) return 0;
  const uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void Keyboard::Push(uint16_t key) {
  // The BIOS buffer holds 15 keys; a real keyboard beeps past that. Keep a little more.
  if (keys_.size() < 64) keys_.push_back(key);
}

}  // namespace pc
