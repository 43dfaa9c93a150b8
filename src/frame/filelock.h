// Waiting for another node's lock: nodes hold a lock of USERS.DAT or VAULTUSR.DAT only for one
// short write, so a lock refused is tried again every few milliseconds of the machine's time.
#pragma once

#include <cstdint>

#include "pc/dos.h"

struct Door;

// Locks `length` bytes of `file` from `offset` (0 and 0: the whole file), trying again for
// `timeoutMs` while another node holds them; then the permission-denied error (70).
void LockWaiting(Door& door, pc::DosFile& file, int64_t offset, int64_t length, int timeoutMs);
