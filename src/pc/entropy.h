// The kernel's random source, for what must not be known in advance.
#pragma once

#include <cstdint>
#include <span>

namespace pc {

// Fills `bytes` from the kernel's random source (getrandom, or /dev/urandom where the kernel
// has no getrandom); a machine that gives neither throws DoorError (the internal error).
void KernelRandomBytes(std::span<uint8_t> bytes);

}  // namespace pc
