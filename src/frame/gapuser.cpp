// GAPUSER: the caller's record in the host's USERS.DAT, read whole and written back whole.
// In multi-node operation (NodeNumber not 0) the file is opened shared and the record's 414
// bytes are locked for the length of one write; reads take no lock.
#include "frame/gapuser.h"

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "door/access.h"
#include "door/door.h"

namespace {

// Another node holds a record's lock only for its own write of 414 bytes: a refused lock is
// tried again for this long before it counts as a failure.
constexpr int kRecordLockRetryMs = 2000;
constexpr int kRecordLockPollMs = 5;

std::string HostUserPath(const Door& door) {
  return door.State.MainDirectory + "\\USERS.DAT";
}

// The caller's record starts at UserRecordNumber x 414.
int64_t RecordOffset(const Door& door) {
  return static_cast<int64_t>(door.State.UserRecordNumber) * kHostRecordSize;
}

// A record that does not lie wholly inside the file is no record of the caller's: it is
// neither read nor written, so nothing is ever written past the end of the host's user file.
bool RecordInFile(const Door& door, const pc::DosFile& file) {
  return door.State.UserRecordNumber >= 0 && RecordOffset(door) + kHostRecordSize <= file.Length();
}

void LockRecord(pc::DosFile& file, int64_t offset) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecordLockRetryMs);
  while (!file.Lock(offset, kHostRecordSize)) {
    if (std::chrono::steady_clock::now() >= deadline) throw DoorError{err::PermissionDenied};
    std::this_thread::sleep_for(std::chrono::milliseconds(kRecordLockPollMs));
  }
}

int32_t GetInt32(const uint8_t* at) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(at[i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

void PutInt32(uint8_t* at, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>((bits >> (8 * i)) & 0xFF);
}

}  // namespace

int16_t ReadHostUser(Door& door) {
  const std::string path = HostUserPath(door);
  if (Access(door, path) == kFileMissing) return 1;
  const pc::Sharing sharing =
      door.State.NodeNumber != 0 ? pc::Sharing::DenyNone : pc::Sharing::Compatibility;
  pc::DosFile file = door.Pc.dos.Open(path, pc::FileMode::Read, sharing);
  if (!RecordInFile(door, file)) return 1;
  std::array<uint8_t, kHostRecordSize> record{};
  // Fewer bytes when someone else cut the file short between the length and the read.
  if (file.ReadAt(RecordOffset(door), record.data(), record.size()) != record.size()) return 1;
  file.Close();
  door.HostUserRecord = record;
  return 0;
}

int16_t WriteHostUser(Door& door) {
  std::optional<pc::DosFile> file = OpenHostUser(door);
  if (!file) return 1;
  WriteHostRecord(door, *file);
  file->Close();
  return 0;
}

std::optional<pc::DosFile> OpenHostUser(Door& door) {
  const std::string path = HostUserPath(door);
  if (Access(door, path) == kFileMissing) return std::nullopt;
  pc::DosFile file = door.Pc.dos.Open(
      path, pc::FileMode::ReadWriteExisting,
      door.State.NodeNumber != 0 ? pc::Sharing::DenyNone : pc::Sharing::Compatibility);
  if (!RecordInFile(door, file)) return std::nullopt;
  return file;
}

void WriteHostRecord(Door& door, pc::DosFile& file, const std::function<void()>& rightAfter) {
  const bool multiNode = door.State.NodeNumber != 0;
  const int64_t offset = RecordOffset(door);
  if (multiNode) LockRecord(file, offset);
  file.WriteAt(offset, door.HostUserRecord.data(), door.HostUserRecord.size());
  if (rightAfter) rightAfter();
  if (multiNode) file.Unlock(offset, kHostRecordSize);
}

int32_t HostBytesToday(const Door& door) {
  return GetInt32(door.HostUserRecord.data() + kBytesTodayOffset);
}

void SetHostBytesToday(Door& door, int32_t bytes) {
  PutInt32(door.HostUserRecord.data() + kBytesTodayOffset, bytes);
}

int16_t HostFilesToday(const Door& door) {
  const uint8_t* at = door.HostUserRecord.data() + kFilesTodayOffset;
  return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}

void SetHostFilesToday(Door& door, int16_t files) {
  const auto bits = static_cast<uint16_t>(files);
  uint8_t* at = door.HostUserRecord.data() + kFilesTodayOffset;
  at[0] = static_cast<uint8_t>(bits & 0xFF);
  at[1] = static_cast<uint8_t>(bits >> 8);
}
