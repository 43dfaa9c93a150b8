// VAULTUSR.DAT as the door finds it: any bytes, any length, a caller of any name. The caller's
// record is found or added, a balance updated; every other record stays byte for byte.
#include "frame/vaultusers.h"
#include "fuzzdoor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string name = input.ConsumeRandomLengthString(40);
  const auto vault = input.ConsumeIntegralInRange<int>(0, 2);
  const auto change = input.ConsumeIntegral<int32_t>();
  const std::string users = input.ConsumeRemainingBytesAsString();
  fuzz::ClearFolder();
  fuzz::WriteFile("VAULTUSR.DAT", users);
  fuzz::Machine machine;
  Door& door = machine.TheDoor;
  door.State.UserName = name;
  fuzz::Guarded([&] {
    FindCallerRecord(door);
    const int16_t number = door.Caller.RecordNumber;
    if (number < 1) std::abort();
    UpdateVaultBalance(door, static_cast<Vault>(vault), change);
    const std::string after = fuzz::ReadFile("VAULTUSR.DAT");
    const size_t at = static_cast<size_t>(number - 1) * VaultUserRecord::kSize;
    if (after.size() < at + VaultUserRecord::kSize) std::abort();
    if (after.compare(0, at, users, 0, at) != 0) std::abort();
    if (users.size() > at + VaultUserRecord::kSize &&
        after.compare(at + VaultUserRecord::kSize, std::string::npos, users,
                      at + VaultUserRecord::kSize) != 0) {
      std::abort();
    }
  });
  return 0;
}
