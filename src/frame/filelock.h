// Waiting for another node's lock: nodes hold a lock of USERS.DAT, VAULTUSR.DAT or an intent
// record only for one short write, so a lock refused is tried again every few milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pc/dos.h"

struct Door;

// Locks `length` bytes of `file` from `offset` (0 and 0: the whole file), trying again for
// `timeoutMs` while another process holds them, with `sleepMs` between the tries (each of which
// counts as the milliseconds it was asked for); false when the lock was never had.
bool LockWithin(pc::DosFile& file, int64_t offset, int64_t length, int timeoutMs,
                const std::function<void(int)>& sleepMs);
// The same without a machine (the intent records, which the host finishes too): the
// system's own sleep.
bool LockWithin(pc::DosFile& file, int64_t offset, int64_t length, int timeoutMs);

// What a lock covers, for the sysop: the file's path, or "bytes 31 to 32 of PATH".
std::string LockedRange(const pc::DosFile& file, int64_t offset, int64_t length);

// Locks `length` bytes of `file` from `offset` (0 and 0: the whole file), trying again for
// `timeoutMs` while another node holds them; then the permission-denied error (70).
void LockWaiting(Door& door, pc::DosFile& file, int64_t offset, int64_t length, int timeoutMs);
