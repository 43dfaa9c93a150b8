/*
 * Measures the time between two calls and credits it to the caller in whole minutes.
 */
#include "door/timcred.h"

#include <cmath>

#include "door/door.h"
#include "door/gettime.h"
#include "door/keys.h"
#include "door/number.h"

void TimCred(Door& door, int16_t flag) {
  if (flag == 1) {
    door.Console.TimCredStart = GetTime(door);
    return;
  }
  const double minutes = static_cast<double>(GetTime(door) - door.Console.TimCredStart) / 60.0;
  // Halves round to the even minute: 90 and 150 seconds both credit 2.
  door.State.MinutesCredited = ToInt16(door.State.MinutesCredited + std::nearbyint(minutes));
  CheckTime(door);
}
