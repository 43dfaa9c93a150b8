#include "pc/serial.h"

namespace pc {

void InstallSerialPorts(Pc& pc, int inFd, int outFd) {
  (void)pc;
  (void)inFd;
  (void)outFd;
}

}  // namespace pc
