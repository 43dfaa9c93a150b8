/*
 * Presents the screen, then leaves the waiting to the machine's clock.
 */
#include "pc/platform.h"

#include "pc/pc.h"

namespace pc {

int Platform::Sleep(Pc& pc, int ms, std::span<pollfd> watched) {
  Present(pc);
  return pc.clock.SleepWatching(ms, watched);
}

}  // namespace pc
