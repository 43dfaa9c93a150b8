#include "door/wait.h"

#include "door/door.h"
#include "door/gettime.h"

void Wait(Door& door, int16_t seconds) {
  const int32_t start = GetTime(door);
  while (GetTime(door) - start < seconds) {
    // Sleep to the next step of the one-second clock instead of spinning on it.
    door.Pc.SleepMs(static_cast<int>(1000 - door.Pc.clock.SteadyMs() % 1000));
  }
}
