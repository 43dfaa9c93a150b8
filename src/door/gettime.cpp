#include "door/gettime.h"

#include "door/door.h"
#include "pc/keypath.h"

KEEPWELL_KEY_PATH int32_t GetTime(Door& door) {
  // Whole seconds of the steady clock, kept in 32 bits as the count always was: only
  // differences are used, and a change of the time of day moves none of them.
  return static_cast<int32_t>(static_cast<uint32_t>(door.Pc.clock.SteadyMs() / 1000));
}
