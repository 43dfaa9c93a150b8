#include "pc/keyboard.h"

namespace pc {

bool Keyboard::KeyAvailable() const {
  std::lock_guard lock(mutex_);
  return !keys_.empty();
}

uint16_t Keyboard::PeekKey() const {
  std::lock_guard lock(mutex_);
  return keys_.empty() ? 0 : keys_.front();
}

uint16_t Keyboard::ReadKey() {
  std::lock_guard lock(mutex_);
  if (keys_.empty()) return 0;
  const uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void Keyboard::Push(uint16_t key) {
  std::lock_guard lock(mutex_);
  // The BIOS buffer holds 15 keys; a real keyboard beeps past that. Keep a little more.
  if (keys_.size() < 64) keys_.push_back(key);
}

void Keyboard::Clear() {
  std::lock_guard lock(mutex_);
  keys_.clear();
}

}  // namespace pc
