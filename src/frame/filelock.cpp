/*
 * Takes a lock on a byte range of a file by trying again at short intervals until it succeeds or
 * the time allowed is used up. The polling loop gets its sleep as a function, so one loop serves
 * both real thread sleeps and the door's clock. LockWithin reports a timeout as false, LockWaiting
 * as an error.
 */
#include "frame/filelock.h"

#include <chrono>
#include <string>
#include <thread>

#include "door/door.h"
#include "pc/errors.h"

namespace {

constexpr int kLockPollMs = 5;

}  // namespace

bool LockWithin(pc::DosFile& file, int64_t offset, int64_t length, int timeoutMs,
                const std::function<void(int)>& sleepMs) {
  // Only the sleeps asked for are counted. A timeout of 0 still makes one try; 12 ms makes four,
  // after 0, 5, 10 and 15 ms.
  for (int waitedMs = 0; !file.Lock(offset, length); waitedMs += kLockPollMs) {
    if (waitedMs >= timeoutMs) return false;
    sleepMs(kLockPollMs);
  }
  return true;
}

bool LockWithin(pc::DosFile& file, int64_t offset, int64_t length, int timeoutMs) {
  return LockWithin(file, offset, length, timeoutMs,
                    [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

std::string LockedRange(const pc::DosFile& file, int64_t offset, int64_t length) {
  if (length == 0) return file.Path();
  // Offsets count from 0 but the message from 1, both ends included: offset 128 with length 128
  // reads "bytes 129 to 256".
  return "bytes " + std::to_string(offset + 1) + " to " + std::to_string(offset + length) + " of " +
         file.Path();
}

void LockWaiting(Door& door, pc::DosFile& file, int64_t offset, int64_t length, int timeoutMs) {
  // The time is counted in the door's sleeps, which a test's clock moves as the real one does.
  if (LockWithin(file, offset, length, timeoutMs, [&door](int ms) { door.Pc.SleepMs(ms); })) {
    return;
  }
  throw DoorError(err::PermissionDenied, "locking " + LockedRange(file, offset, length) +
                                             ": another node held the lock for " +
                                             std::to_string(timeoutMs) + " ms");
}
