// The serial side of the machine: four UARTs at the standard addresses on the caller's line,
// and the first interrupt controller.
#pragma once

#include "pc/pc.h"

namespace pc {

// Wires the UARTs (3F8h, 2F8h, 3E8h, 2E8h) and the interrupt controller (20h, 21h) into the
// machine, with the caller's line on the given descriptors (the door's standard input and
// output).
void InstallSerialPorts(Pc& pc, int inFd, int outFd);

}  // namespace pc
