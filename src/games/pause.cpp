#include "games/pause.h"

#include "door/door.h"
#include "pc/clock.h"

void WaitTicks(Door& door, int16_t n) {
  for (int16_t i = 0; i < n; ++i) {
    const uint8_t start = static_cast<uint8_t>(door.Pc.clock.Ticks() & 0xFF);
    while (static_cast<uint8_t>(door.Pc.clock.Ticks() & 0xFF) == start) {
      // Sleep to the next tick instead of spinning on the counter: one sleep a tick.
      door.Pc.SleepMs(pc::Clock::MillisecondsToNextTick(door.Pc.clock.MillisecondsOfDay()));
    }
  }
}
