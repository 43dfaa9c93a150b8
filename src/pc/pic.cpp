/*
 * Routes port writes to the mask or the end-of-interrupt count, and turns an unmasked line into a
 * call on the vector table.
 */
#include "pc/pic.h"

#include "pc/keypath.h"

namespace pc {

uint8_t Pic::In(uint16_t port) {
  // Port 20h would give the request or in-service register; neither is kept here.
  return port == kMaskPort ? ReadImr() : 0;
}

KEEPWELL_KEY_PATH void Pic::Out(uint16_t port, uint8_t value) {
  if (port == kMaskPort) {
    WriteImr(value);
  } else if (port == kCommandPort) {
    WriteOcw2(value);
  }
}

void Pic::WriteImr(uint8_t value) {
  const uint8_t old = imr_;
  imr_ = value;
  // The mask is stored first, so a listener that calls Raise meets the new one. 0xB8 to 0xA8
  // clears bit 4 and calls it.
  if ((old & ~value) != 0 && onUnmask_) onUnmask_();
}

void Pic::WriteOcw2(uint8_t value) {
  if (value == kOcw2NonSpecificEoi || (value & 0xF8) == kOcw2SpecificEoi) {
    ++endOfInterrupts_;
  }
}

KEEPWELL_KEY_PATH bool Pic::Raise(int line) {
  if ((imr_ >> (line & 7)) & 1) return false;
  vectors_.Raise((line & 7) + kVectorOffset);
  return true;
}

}  // namespace pc
