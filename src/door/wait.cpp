#include "door/wait.h"

#include "door/door.h"
#include "door/gettime.h"

void Wait(Door& door, int16_t seconds) {
  const int32_t start = GetTime(door);
  while (GetTime(door) - start < seconds) {
    // Sleep to the next step of the one-second clock instead of spinning on it.
    const int hundredths = door.Pc.clock.Now().Hundredths;
    door.Pc.SleepMs((100 - hundredths) * 10);
  }
}
