// USERS.DAT of the host: the caller's 414-byte record at any record number in a file of any
// length, read, its download counters changed, and written back. Only that record changes.
#include "frame/gapuser.h"
#include "fuzzdoor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto recordNumber = input.ConsumeIntegral<int32_t>();
  const auto node = input.ConsumeIntegralInRange<int16_t>(0, 2);
  const auto bytes = input.ConsumeIntegral<int32_t>();
  const auto files = input.ConsumeIntegral<int16_t>();
  const std::string users = input.ConsumeRemainingBytesAsString();
  fuzz::ClearFolder();
  fuzz::WriteFile("USERS.DAT", users);
  fuzz::Machine machine;
  Door& door = machine.TheDoor;
  door.State.UserRecordNumber = recordNumber;
  door.State.NodeNumber = node;
  fuzz::Guarded([&] {
    if (ReadHostUser(door) != 0) {
      if (WriteHostUser(door) == 0) std::abort();  // no record, nothing written
      if (fuzz::ReadFile("USERS.DAT") != users) std::abort();
      return;
    }
    SetHostBytesToday(door, bytes);
    SetHostFilesToday(door, files);
    if (HostBytesToday(door) != bytes || HostFilesToday(door) != files) std::abort();
    if (WriteHostUser(door) != 0) std::abort();
    const std::string after = fuzz::ReadFile("USERS.DAT");
    if (after.size() != users.size()) std::abort();
    const size_t at = static_cast<size_t>(recordNumber) * kHostRecordSize;
    if (after.compare(0, at, users, 0, at) != 0) std::abort();
    if (after.compare(at + kHostRecordSize, std::string::npos, users, at + kHostRecordSize) != 0) {
      std::abort();
    }
  });
  return 0;
}
