#include "frame/filelock.h"

#include "door/door.h"
#include "pc/errors.h"

namespace {

constexpr int kLockPollMs = 5;

}  // namespace

void LockWaiting(Door& door, pc::DosFile& file, int64_t offset, int64_t length, int timeoutMs) {
  // The time is counted in the door's sleeps, which a test's clock moves as the real one does.
  for (int waitedMs = 0; !file.Lock(offset, length); waitedMs += kLockPollMs) {
    if (waitedMs >= timeoutMs) throw DoorError{err::PermissionDenied};
    door.Pc.SleepMs(kLockPollMs);
  }
}
