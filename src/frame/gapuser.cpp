// GAPUSER: the caller's record in the host's USERS.DAT, read whole and written back whole.
// In multi-node operation (NodeNumber not 0) the file is opened shared and the record's 414
// bytes are locked for the length of one write; reads take no lock.
#include "frame/gapuser.h"

#include <array>
#include <string>

#include "door/access.h"
#include "door/door.h"
#include "frame/filelock.h"
#include "frame/littleendian.h"

namespace {

// Another node holds a record's lock only for its own write of 414 bytes: a refused lock is
// tried again for this long before it counts as a failure.
constexpr int kRecordLockRetryMs = 2000;

std::string HostUserPath(const Door& door) {
  return door.State.MainDirectory + "\\USERS.DAT";
}

// A record that does not lie wholly inside the file is no record of the caller's: it is
// neither read nor written, so nothing is ever written past the end of the host's user file.
bool RecordInFile(const Door& door, const pc::DosFile& file) {
  return door.State.UserRecordNumber >= 0 &&
         HostRecordOffset(door) + kHostRecordSize <= file.Length();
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
  if (file.ReadAt(HostRecordOffset(door), record.data(), record.size()) != record.size()) return 1;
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

void WriteHostRecord(Door& door, pc::DosFile& file) {
  const bool multiNode = door.State.NodeNumber != 0;
  const int64_t offset = HostRecordOffset(door);
  if (multiNode) LockWaiting(door, file, offset, kHostRecordSize, kRecordLockRetryMs);
  try {
    file.WriteAt(offset, door.HostUserRecord.data(), door.HostUserRecord.size());
  } catch (...) {
    if (multiNode) file.Unlock(offset, kHostRecordSize);
    throw;
  }
  if (multiNode) file.Unlock(offset, kHostRecordSize);
}

int64_t HostRecordOffset(const Door& door) {
  // The caller's record starts at UserRecordNumber x 414.
  return static_cast<int64_t>(door.State.UserRecordNumber) * kHostRecordSize;
}
std::string HostUserProblem(Door& door) {
  const std::string path = HostUserPath(door);
  try {
    const pc::DosFile file = door.Pc.dos.Open(path, pc::FileMode::ReadWriteExisting);
    if (RecordInFile(door, file)) return "";
    const int64_t length = file.Length();
    const int64_t records = length / kHostRecordSize;
    return file.Path() + " holds " + std::to_string(records) +
           (records == 1 ? " record" : " records") + " of 414 bytes (" + std::to_string(length) +
           " bytes), not the caller's record " + std::to_string(door.State.UserRecordNumber) +
           " (DOOR.SYS line 26, counted from 0)";
  } catch (const DoorError& error) {
    return error.Detail.empty() ? door.Pc.dos.Resolve(path) : error.Detail;
  }
}

int32_t HostBytesToday(const Door& door) {
  return GetInt32(door.HostUserRecord.data() + kBytesTodayOffset);
}

void SetHostBytesToday(Door& door, int32_t bytes) {
  PutInt32(door.HostUserRecord.data() + kBytesTodayOffset, bytes);
}

int16_t HostFilesToday(const Door& door) {
  return GetInt16(door.HostUserRecord.data() + kFilesTodayOffset);
}

void SetHostFilesToday(Door& door, int16_t files) {
  PutInt16(door.HostUserRecord.data() + kFilesTodayOffset, files);
}
