// GETRAND: a number in a range from one step of the generator.
#include "door/door.h"
#include "door/random.h"
#include "pc/errors.h"

int16_t GetRand(Door& door, int16_t lo, int16_t hi) {
  const int32_t r = Random1(door);
  const int32_t n = static_cast<int16_t>(hi - lo + 1);
  // The whole 16-bit range makes n wrap to 0, which no remainder can be taken by.
  if (n == 0) throw DoorError{err::IllegalFunctionCall};
  return static_cast<int16_t>(lo + r % n);
}
