// The File Vault: file downloads not taken today banked as credits. A deposit raises the
// files-downloaded-today counter of the caller's USERS.DAT record and credits the vault; a
// withdrawal lowers the counter and debits the vault. The host record is written first.
#include "vaults/filevault.h"

#include <string>

#include "door/access.h"
#include "door/door.h"
#include "door/log.h"
#include "door/number.h"
#include "door/terminal.h"
#include "frame/commit.h"
#include "frame/gapuser.h"
#include "frame/prompt.h"
#include "frame/screens.h"
#include "frame/vaultusers.h"
#include "vaults/vaultdialog.h"

namespace {

struct FileLimits {
  int16_t FilesLeftToday;
  int16_t MaximumDeposit;
  int16_t MaximumWithdrawal;
};

FileLimits ComputeLimits(const Door& door) {
  const int16_t filesToday = HostFilesToday(door);
  FileLimits limits{};
  limits.FilesLeftToday = Minus(door.State.MaxDailyFiles, filesToday);
  limits.MaximumDeposit = Minus(door.Config.FileBank, door.Caller.FileBalance);
  if (limits.FilesLeftToday < limits.MaximumDeposit) limits.MaximumDeposit = limits.FilesLeftToday;
  if (limits.MaximumDeposit < 0) limits.MaximumDeposit = 0;
  limits.MaximumWithdrawal = filesToday;
  if (door.Caller.FileBalance < limits.MaximumWithdrawal) {
    limits.MaximumWithdrawal = door.Caller.FileBalance;
  }
  return limits;
}

// The host counter takes the change and the caller's record the same change of credits,
// written one right after the other. When the caller's record cannot take it (VAULTUSR.DAT
// gone or cut short since the caller's record was found), neither is written: no credit is
// lost and none is made up.
void MoveFiles(Door& door, int16_t counterChange, int16_t amount, std::string_view done) {
  const int16_t filesToday = HostFilesToday(door);
  SetHostFilesToday(door, Plus(filesToday, counterChange));
  const PairWrite written = CommitHostAndVault(door, Vault::File, counterChange);
  if (written != PairWrite::Written) SetHostFilesToday(door, filesToday);
  if (written == PairWrite::HostRefused) {
    ShowHostUserFailure(door, "Error : Cannot Write To USERS.DAT File...");
  } else if (written == PairWrite::RecordRefused) {
    ShowVaultMessage(door, "Error : Cannot Write To Keepwell User File...");
  } else {
    LogVaultTransaction(door, "file", counterChange, door.Caller.FileBalance, "files-today",
                        filesToday, HostFilesToday(door));
    ShowVaultMessage(door, IntToText(amount) + std::string(done));
  }
}

VaultOutcome Deposit(Door& door, int16_t maximum) {
  if (Access(door, door.UserFileName) == kFileMissing) return UserFileMissing(door);
  int32_t amount = 0;
  if (const auto outcome =
          AskAmount(door,
                    {.None = "You Cannot Deposit Files At This Time...",
                     .Limit = "Maximum Deposit Is " + IntToText(maximum) + " File(s)",
                     .Label = "FileVault ",
                     .Question = "Deposit Files",
                     .Maximum = maximum},
                    amount)) {
    return *outcome;
  }
  const auto files = static_cast<int16_t>(amount);
  MoveFiles(door, files, files, " File(s) Deposited...");
  return VaultOutcome::StayInVault;
}

VaultOutcome Withdraw(Door& door, int16_t maximum) {
  if (Access(door, door.UserFileName) == kFileMissing) return UserFileMissing(door);
  // Enter alone is no way out here: it reads as 0.
  int32_t amount = 0;
  if (const auto outcome =
          AskAmount(door,
                    {.None = "You Cannot Withdraw Files At This Time...",
                     .Limit = "You May Withdraw A Maximum Of " + IntToText(maximum) + " File(s).",
                     .Label = "FileVault ",
                     .Question = "Withdraw Files",
                     .Maximum = maximum,
                     .Enter = EnterAlone::IsInvalid},
                    amount)) {
    return *outcome;
  }
  const auto files = static_cast<int16_t>(amount);
  MoveFiles(door, static_cast<int16_t>(-files), files, " File(s) Withdrawn...");
  return VaultOutcome::StayInVault;
}

}  // namespace

void RunFileVault(Door& door) {
  for (;;) {
    if (ReadHostUser(door) == 1) {
      ShowHostUserFailure(door, "Error : Cannot Read USERS.DAT File...");
      return;
    }
    const FileLimits limits = ComputeLimits(door);
    ShowVaultPanel(door, "F I L E", "Files", door.Caller.FileBalance, limits.FilesLeftToday,
                   limits.MaximumDeposit, limits.MaximumWithdrawal);
    PositionCursor(door, 22, 1);
    ShowPrompt(door, "FileVault ", "Deposit Or Withdraw?", "D/W", "Enter", " = Quit", 1);
    const std::string command = InputText(door, 1);
    // Any answer but D and W, Enter alone included, leaves the vault.
    VaultOutcome outcome = VaultOutcome::BackToMenu;
    if (command == "D") {
      outcome = Deposit(door, limits.MaximumDeposit);
    } else if (command == "W") {
      outcome = Withdraw(door, limits.MaximumWithdrawal);
    }
    if (outcome == VaultOutcome::BackToMenu) return;
  }
}
