#include "pc/platform.h"

#include "pc/pc.h"

namespace pc {

void Platform::Sleep(Pc& pc, int ms) {
  Present(pc);
  pc.clock.SleepMs(ms);
}

}  // namespace pc
