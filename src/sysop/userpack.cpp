#include "sysop/userpack.h"

#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "door/access.h"
#include "door/door.h"
#include "door/log.h"
#include "door/number.h"
#include "door/terminal.h"
#include "frame/dates.h"
#include "frame/prompt.h"
#include "frame/vaultusers.h"
#include "sysop/usereditor.h"

namespace {

constexpr std::string_view kBackupFile = "VAULTUSR.BAK";
// DOS takes a path of at most 79 characters.
constexpr size_t kMostPathChars = 79;

// VAULTUSR.NEW, always from an empty file, with the records of `userFile` that `keep` takes, in
// their old order and numbered from 1. Returns how many it took.
int32_t WriteNewUserFile(Door& door, const pc::DosFile& userFile, int32_t recordCount,
                         const std::function<bool(int32_t, const VaultUserRecord&)>& keep) {
  pc::DosFile newFile =
      door.Pc.dos.Open(kNewUserFile, pc::FileMode::Replace, pc::Sharing::DenyNone);
  int32_t written = 0;
  for (int32_t j = 1; j <= recordCount; ++j) {
    const VaultUserRecord record = ReadUserRecord(userFile, j);
    if (keep(j, record)) WriteUserRecord(newFile, ++written, record);
  }
  // The renames that follow must find the whole content on the disk.
  newFile.Sync();
  newFile.Close();
  return written;
}

void ReportFileFailure(Door& door, std::string_view text) {
  LogFailure(door, text);
  NewLines(door, 1);
  ShowMessage(door, text);
  NewLines(door, 1);
  PressAnyKey(door);
}

// The path as DOS takes it.
std::string_view DosPath(std::string_view path) {
  return path.substr(0, kMostPathChars);
}

// On this machine a hardware failure (a device not ready, a write-protected or read-only
// disk, an input/output error) comes back from the file service as its DOS error number, such
// as 19 or 31: there is no abort-or-retry question to take over, and the number is never 0.
int16_t FileServiceResult(int dosError) {
  return static_cast<int16_t>(dosError);
}

}  // namespace

int16_t RecordNumberLength(int32_t recordCount) {
  return static_cast<int16_t>(LongToText(recordCount).size());
}

void DeleteUser(Door& door, pc::DosFile& userFile, int32_t recordCount, int16_t& rewritten) {
  rewritten = 0;
  NewLines(door, 1);
  ShowPrompt(door, "DELETE USER : ", "Enter User Number", "", "Enter", " = Abort", 0);
  const double number = ReadNumber(InputText(door, RecordNumberLength(recordCount)));
  if (!(number > 0 && number <= recordCount && std::nearbyint(number) >= 1)) return;

  const auto n = static_cast<int32_t>(std::nearbyint(number));
  const VaultUserRecord record = ReadUserRecord(userFile, n);
  ClearScreen(door);
  PositionCursor(door, 9, 1);
  ShowUserListHeader(door);
  ShowUserLine(door, n, record);
  NewLines(door, 1);

  ShowPrompt(door, "", "Delete This User?", "Y/N", "Enter", " = No", 0);
  if (InputText(door, 1) != "Y") return;

  WriteNewUserFile(door, userFile, recordCount,
                   [n](int32_t j, const VaultUserRecord&) { return j != n; });
  LogUserFileEdit(door, "delete", n, record);
  rewritten = 1;
}

void PackUserFile(Door& door, pc::DosFile& userFile, int32_t recordCount, int16_t& rewritten) {
  rewritten = 0;
  NewLines(door, 1);
  ShowPrompt(door, "PACK USER FILE : ", "Enter Days To Go Back", "", "Enter", " = Abort", 0);
  const double number = ReadNumber(InputText(door, 5));
  if (!(number > 0)) return;

  const int32_t days = ToInt32(number);
  std::string cutOff;
  int16_t status = 0;
  CalcDate(door.Pc.clock.DateText(), days, 1, cutOff, status);
  if (status != 0) cutOff.clear();

  NewLines(door, 1);
  ShowPrompt(door, "Delete Inactive Since ", cutOff + "?", "Y/N", "Enter", " = No", 0);
  if (InputText(door, 1) != "Y") return;

  const int32_t limit = DateToStamp(cutOff);
  const int32_t kept = WriteNewUserFile(
      door, userFile, recordCount,
      [limit](int32_t, const VaultUserRecord& record) { return record.LastDate > limit; });
  LogEvent(door, "editor-pack",
           {LogNumber("days", days), LogText("inactive-since", cutOff),
            LogChange("records", recordCount, kept)});
  rewritten = 1;
}

void ReplaceUserFile(Door& door, int16_t rewritten) {
  if (rewritten != 1) return;
  if (Access(door, kBackupFile) != kFileMissing && RemoveFile(door, kBackupFile) != 0) {
    ReportFileFailure(door, "Unable To Delete Old Backup File...");
  }
  if (RenameFile(door, door.UserFileName, kBackupFile) != 0) {
    ReportFileFailure(door, "Unable To Backup VAULTUSR.DAT...");
    return;
  }
  if (RenameFile(door, kNewUserFile, door.UserFileName) != 0) {
    ReportFileFailure(door, "Unable To Rename New User File...");
  }
}

int16_t RemoveFile(Door& door, std::string_view path) {
  if (path.empty()) return pc::doserr::FileNotFound;
  return FileServiceResult(door.Pc.dos.Remove(DosPath(path)));
}

int16_t RenameFile(Door& door, std::string_view oldPath, std::string_view newPath) {
  if (oldPath.empty() || newPath.empty()) return pc::doserr::FileNotFound;
  return FileServiceResult(door.Pc.dos.Rename(DosPath(oldPath), DosPath(newPath)));
}
