#include "frame/vaultusers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/access.h"
#include "door/door.h"
#include "door/initdoor.h"
#include "door/log.h"
#include "door/number.h"
#include "door/palette.h"
#include "door/terminal.h"
#include "frame/filelock.h"
#include "frame/littleendian.h"
#include "pc/text.h"

namespace {

// Record numbers are 16-bit: the file holds at most this many records.
constexpr int32_t kMostRecords = 32767;
// How long a node waits for another node's count-and-append of a new caller.
constexpr int kAppendLockTimeoutMs = 2000;
// Whole records read at a time while looking for the caller (about 64 KiB).
constexpr size_t kRecordsPerChunk = 1489;

// Where a record's fields lie, after its 30-character name.
constexpr size_t kTimeBalanceAt = 30;  // 16 bits
constexpr size_t kByteBalanceAt = 32;  // 32 bits
constexpr size_t kFileBalanceAt = 36;  // 16 bits
constexpr size_t kEntriesAt = 38;      // 16 bits
constexpr size_t kLastDateAt = 40;     // 32 bits

// Whether a record's name, its trailing spaces removed, is `upper` without regard to the case of
// the letters a to z (`upper` is already upper case). Most records differ in their first
// letter, which ends the comparison: the caller's record is found among 32,767 at once.
bool NameIs(std::string_view name, std::string_view upper) {
  if (upper.size() > name.size() || (!upper.empty() && upper.back() == ' ')) return false;
  for (size_t i = 0; i < upper.size(); ++i) {
    if (pc::UpperLetter(name[i]) != upper[i]) return false;
  }
  return name.find_first_not_of(' ', upper.size()) == std::string_view::npos;
}

// The caller's name as his record holds it, for matching and for new records: the drop file's
// name with a NUL in its last place turned into a blank and trailing blanks removed, then cut
// to the record's 30 characters (and trailing blanks removed again), so that a longer name
// finds the record it made.
std::string CallerName(const Door& door) {
  const std::string name = TrimField(door.State.UserName);
  return std::string(pc::TrimTrailingBlanks(std::string_view(name).substr(0, kNameWidth)));
}

int64_t RecordOffset(int32_t recordNumber) {
  return static_cast<int64_t>(recordNumber - 1) * static_cast<int64_t>(VaultUserRecord::kSize);
}

pc::DosFile OpenUserFile(Door& door) {
  // Most often the file is there, to be read and written: one open.
  if (std::optional<pc::DosFile> file =
          door.Pc.dos.TryOpen(door.UserFileName, pc::FileMode::ReadWriteExisting)) {
    return std::move(*file);
  }
  // Opening creates a missing file: a pack whose last rename failed left the kept records in
  // VAULTUSR.NEW, which is put back first.
  RecoverUserFile(door);
  pc::DosFile file =
      door.Pc.dos.Open(door.UserFileName, pc::FileMode::ReadWrite, pc::Sharing::DenyNone);
  // A door started in the wrong folder makes an empty user file there, where every caller's
  // balance looks gone: the sysop hears of it at the first call.
  if (file.WasCreated()) {
    const std::string folder = door.Pc.dos.CurrentDirectory();
    LogEvent(door, "user-file-created", {LogText("path", file.Path()), LogText("folder", folder)});
    TellSysop(door, "made a new, empty user file " + file.Path() + ", since the current folder " +
                        folder +
                        " has none: the door keeps its callers' vaults in the folder it starts in");
  }
  return file;
}

// The first of the `records` records at `bytes`, from `from` on, whose first byte with bit 5
// set is `key` (its letter in either case), or `records`: only those can bear the name whose
// first letter gave the key. Eight records a step where the processor compares eight at once,
// then four, since nearly all differ.
size_t NextCandidate(const uint8_t* bytes, size_t from, size_t records, uint8_t key) {
  constexpr size_t kSize = VaultUserRecord::kSize;
  size_t i = from;
#if defined(__SSE2__)
  const __m128i bit5 = _mm_set1_epi16(0x20);
  const __m128i wanted = _mm_set1_epi16(key);
  for (; i + 8 <= records; i += 8) {
    const uint8_t* at = bytes + i * kSize;
    __m128i firsts = _mm_cvtsi32_si128(at[0]);
    firsts = _mm_insert_epi16(firsts, at[kSize], 1);
    firsts = _mm_insert_epi16(firsts, at[2 * kSize], 2);
    firsts = _mm_insert_epi16(firsts, at[3 * kSize], 3);
    firsts = _mm_insert_epi16(firsts, at[4 * kSize], 4);
    firsts = _mm_insert_epi16(firsts, at[5 * kSize], 5);
    firsts = _mm_insert_epi16(firsts, at[6 * kSize], 6);
    firsts = _mm_insert_epi16(firsts, at[7 * kSize], 7);
    const __m128i same = _mm_cmpeq_epi16(_mm_or_si128(firsts, bit5), wanted);
    if (_mm_movemask_epi8(same) != 0) break;
  }
#endif
  for (; i + 4 <= records; i += 4) {
    const uint8_t* at = bytes + i * kSize;
    if ((((at[0] | 0x20) == key) | ((at[kSize] | 0x20) == key) | ((at[2 * kSize] | 0x20) == key) |
         ((at[3 * kSize] | 0x20) == key)) != 0) {
      break;
    }
  }
  for (; i < records; ++i) {
    if ((bytes[i * kSize] | 0x20) == key) return i;
  }
  return records;
}

// The number of the first record whose name (trailing spaces removed, upper case) equals
// `upperName`, or 0. Records beyond the 16-bit numbers cannot be a caller's record. The records
// are looked at where they were read, a block at a time: only a record whose first letter is
// the name's (in either case) is compared further.
int16_t FindRecordNumber(const pc::DosFile& file, int32_t recordCount, std::string_view upperName,
                         VaultUserRecord& found) {
  const int32_t searched = recordCount < kMostRecords ? recordCount : kMostRecords;
  if (searched <= 0) return 0;
  const uint8_t first = upperName.empty() ? ' ' : static_cast<uint8_t>(upperName.front());
  const uint8_t key = static_cast<uint8_t>(first | 0x20);
  const size_t chunkRecords = std::min<size_t>(kRecordsPerChunk, static_cast<size_t>(searched));
  // Filled by the reads: nothing is cleared first.
  const std::unique_ptr<uint8_t[]> chunk(new uint8_t[chunkRecords * VaultUserRecord::kSize]);
  int32_t firstInChunk = 1;
  while (firstInChunk <= searched) {
    const size_t wanted =
        std::min<size_t>(chunkRecords, static_cast<size_t>(searched - firstInChunk + 1));
    const size_t got =
        file.ReadAt(RecordOffset(firstInChunk), chunk.get(), wanted * VaultUserRecord::kSize);
    const size_t records = got / VaultUserRecord::kSize;
    for (size_t i = NextCandidate(chunk.get(), 0, records, key); i < records;
         i = NextCandidate(chunk.get(), i + 1, records, key)) {
      const uint8_t* bytes = chunk.get() + i * VaultUserRecord::kSize;
      const std::string_view name(reinterpret_cast<const char*>(bytes), kNameWidth);
      if (!NameIs(name, upperName)) continue;
      found = DecodeUserRecord(bytes);
      return static_cast<int16_t>(firstInChunk + static_cast<int32_t>(i));
    }
    if (records < wanted) break;
    firstInChunk += static_cast<int32_t>(records);
  }
  return 0;
}

}  // namespace

std::array<uint8_t, VaultUserRecord::kSize> EncodeUserRecord(const VaultUserRecord& record) {
  std::array<uint8_t, VaultUserRecord::kSize> bytes{};
  const std::string name = RecordName(record.Name);
  std::memcpy(bytes.data(), name.data(), kNameWidth);
  PutInt16(bytes.data() + kTimeBalanceAt, record.TimeBalance);
  PutInt32(bytes.data() + kByteBalanceAt, record.ByteBalance);
  PutInt16(bytes.data() + kFileBalanceAt, record.FileBalance);
  PutInt16(bytes.data() + kEntriesAt, record.Entries);
  PutInt32(bytes.data() + kLastDateAt, record.LastDate);
  return bytes;
}

VaultUserRecord DecodeUserRecord(const uint8_t* bytes) {
  VaultUserRecord record;
  record.Name.assign(reinterpret_cast<const char*>(bytes), kNameWidth);
  record.TimeBalance = GetInt16(bytes + kTimeBalanceAt);
  record.ByteBalance = GetInt32(bytes + kByteBalanceAt);
  record.FileBalance = GetInt16(bytes + kFileBalanceAt);
  record.Entries = GetInt16(bytes + kEntriesAt);
  record.LastDate = GetInt32(bytes + kLastDateAt);
  return record;
}

std::string RecordName(std::string_view name) {
  std::string field(name.substr(0, kNameWidth));
  field.resize(kNameWidth, ' ');
  return field;
}

int32_t UserRecordCount(const pc::DosFile& file) {
  const int64_t records = file.Length() / static_cast<int64_t>(VaultUserRecord::kSize);
  return records > INT32_MAX ? INT32_MAX : static_cast<int32_t>(records);
}

VaultUserRecord ReadUserRecord(const pc::DosFile& file, int32_t recordNumber) {
  // Bytes past the end of the file (another node shortened it) read as zeros.
  std::array<uint8_t, VaultUserRecord::kSize> bytes{};
  file.ReadAt(RecordOffset(recordNumber), bytes.data(), bytes.size());
  return DecodeUserRecord(bytes.data());
}

void WriteUserRecord(pc::DosFile& file, int32_t recordNumber, const VaultUserRecord& record) {
  const std::array<uint8_t, VaultUserRecord::kSize> bytes = EncodeUserRecord(record);
  file.WriteAt(RecordOffset(recordNumber), bytes.data(), bytes.size());
}

int32_t TodayStamp(Door& door) {
  const pc::LocalDateTime now = door.Pc.clock.Now();
  return now.Year * 10000 + now.Month * 100 + now.Day;
}

void FindCallerRecord(Door& door) {
  CallerAccount& caller = door.Caller;
  caller.RecordNumber = 0;
  caller.TimeBalance = 0;
  caller.ByteBalance = 0;
  caller.FileBalance = 0;
  caller.EntriesToday = 0;
  caller.LastDate = TodayStamp(door);

  pc::DosFile file = OpenUserFile(door);
  const int32_t recordCount = UserRecordCount(file);
  VaultUserRecord found;
  const int16_t recordNumber =
      FindRecordNumber(file, recordCount, pc::UpperCase(CallerName(door)), found);
  // Counted wider than the field until the day is known: the entries of an earlier day start
  // again at 1 however many there were.
  int32_t entriesToday = 0;
  if (recordNumber > 0) {
    caller.RecordNumber = recordNumber;
    caller.Record = found;
    caller.TimeBalance = found.TimeBalance;
    caller.ByteBalance = found.ByteBalance;
    caller.FileBalance = found.FileBalance;
    entriesToday = found.Entries + 1;
    caller.LastDate = found.LastDate;
  }
  file.Close();

  if (caller.LastDate < TodayStamp(door)) entriesToday = 1;
  caller.EntriesToday = ToInt16(entriesToday);
  SaveCallerRecord(door);
}

void SaveCallerRecord(Door& door) {
  CallerAccount& caller = door.Caller;
  caller.Record.LastDate = TodayStamp(door);

  pc::DosFile file = OpenUserFile(door);
  const bool appending = caller.RecordNumber == 0;
  if (appending) {
    // Two nodes taking in a new caller at the same moment would count the same records and
    // write their new records over each other: the count and the append are done under a lock
    // of the whole file, which only other appending nodes take.
    LockWaiting(door, file, 0, 0, kAppendLockTimeoutMs);
    const int32_t recordCount = UserRecordCount(file);
    if (recordCount >= kMostRecords) {
      file.Unlock(0, 0);
      throw DoorError(err::Overflow, file.Path() + " holds 32767 records, the most it can");
    }
    caller.RecordNumber = static_cast<int16_t>(recordCount + 1);
    caller.Record.Name = RecordName(CallerName(door));
  }
  caller.Record.TimeBalance = caller.TimeBalance;
  caller.Record.ByteBalance = caller.ByteBalance;
  caller.Record.FileBalance = caller.FileBalance;
  caller.Record.Entries = caller.EntriesToday;
  WriteUserRecord(file, caller.RecordNumber, caller.Record);
  if (appending) file.Unlock(0, 0);
  file.Close();
}

bool UpdateVaultBalance(Door& door, Vault vault, int32_t change) {
  std::optional<pc::DosFile> file = OpenCallerRecord(door);
  if (!file) return false;
  WriteVaultBalance(door, *file, vault, change);
  file->Close();
  return true;
}

std::optional<pc::DosFile> OpenCallerRecord(Door& door) {
  if (Access(door, door.UserFileName) == kFileMissing) return std::nullopt;
  pc::DosFile file = OpenUserFile(door);
  const int16_t recordNumber = door.Caller.RecordNumber;
  if (recordNumber < 1 || recordNumber > UserRecordCount(file)) return std::nullopt;
  return file;
}

void WriteVaultBalance(Door& door, pc::DosFile& file, Vault vault, int32_t change) {
  CallerAccount& caller = door.Caller;
  switch (vault) {
    case Vault::Time:
      caller.TimeBalance = ToInt16(static_cast<double>(caller.TimeBalance) + change);
      caller.Record.TimeBalance = caller.TimeBalance;
      break;
    case Vault::File:
      caller.FileBalance = ToInt16(static_cast<double>(caller.FileBalance) + change);
      caller.Record.FileBalance = caller.FileBalance;
      break;
    case Vault::Byte:
      caller.ByteBalance = ToInt32(static_cast<double>(caller.ByteBalance) + change);
      caller.Record.ByteBalance = caller.ByteBalance;
      break;
  }
  WriteUserRecord(file, caller.RecordNumber, caller.Record);
}

int64_t BalanceOffset(int16_t recordNumber, Vault vault) {
  const size_t field = vault == Vault::Time   ? kTimeBalanceAt
                       : vault == Vault::Byte ? kByteBalanceAt
                                              : kFileBalanceAt;
  return RecordOffset(recordNumber) + static_cast<int64_t>(field);
}

int BalanceWidth(Vault vault) {
  return vault == Vault::Byte ? 4 : 2;
}

int32_t Balance(const CallerAccount& caller, Vault vault) {
  switch (vault) {
    case Vault::Time:
      return caller.TimeBalance;
    case Vault::File:
      return caller.FileBalance;
    case Vault::Byte:
      return caller.ByteBalance;
  }
  return 0;
}

void RecoverUserFile(Door& door) {
  if (Access(door, door.UserFileName) != kFileMissing ||
      Access(door, kNewUserFile) == kFileMissing) {
    return;
  }
  if (const int error = door.Pc.dos.Rename(kNewUserFile, door.UserFileName); error != 0) {
    throw DoorError(err::PathFileAccessError, "renaming " + door.Pc.dos.Resolve(kNewUserFile) +
                                                  " to " + door.Pc.dos.Resolve(door.UserFileName) +
                                                  ": DOS error " + std::to_string(error));
  }
  const int16_t localMode = door.State.LocalMode;
  door.State.LocalMode = 1;
  WriteAnsi(door, palette::kBrightMagenta);
  WriteText(door, "\r\nVAULTUSR.DAT Was Missing: VAULTUSR.NEW Put In Its Place...\r\n");
  LogEvent(door, "user-file-recovered", {LogText("from", kNewUserFile)});
  WriteAnsi(door, palette::kWhite);
  door.State.LocalMode = localMode;
}
