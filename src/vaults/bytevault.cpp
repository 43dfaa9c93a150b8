// The Byte Vault: today's download volume banked in kilobytes of 1000 bytes. A deposit raises
// the bytes-downloaded-today counter of the caller's USERS.DAT record by 1000 a kilobyte and
// credits the vault; a withdrawal lowers the counter and debits the vault. The host record is
// written first.
#include "vaults/bytevault.h"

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

constexpr int32_t kBytesPerKilobyte = 1000;

struct ByteLimits {
  int32_t KilobytesLeftToday;
  int32_t MaximumDeposit;
  int32_t MaximumWithdrawal;
};

ByteLimits ComputeLimits(const Door& door) {
  // Whole kilobytes, the remainder dropped.
  const int32_t kilobytesToday = HostBytesToday(door) / kBytesPerKilobyte;
  ByteLimits limits{};
  limits.KilobytesLeftToday = LongMinus(door.State.MaxDailyKBytes, kilobytesToday);
  limits.MaximumDeposit = LongMinus(door.Config.ByteBank, door.Caller.ByteBalance);
  if (limits.KilobytesLeftToday < limits.MaximumDeposit) {
    limits.MaximumDeposit = limits.KilobytesLeftToday;
  }
  if (limits.MaximumDeposit < 0) limits.MaximumDeposit = 0;
  limits.MaximumWithdrawal = kilobytesToday;
  if (door.Caller.ByteBalance < limits.MaximumWithdrawal) {
    limits.MaximumWithdrawal = door.Caller.ByteBalance;
  }
  return limits;
}

// The host counter takes the change in bytes and the caller's record the change in
// kilobytes, written one right after the other. When the caller's record cannot take it
// (VAULTUSR.DAT gone or cut short since the caller's record was found), neither is written: no
// credit is lost and none is made up.
void MoveKilobytes(Door& door, int32_t kilobyteChange, int32_t amount, std::string_view done) {
  const int32_t bytesToday = HostBytesToday(door);
  SetHostBytesToday(door, ToInt32(static_cast<double>(bytesToday) +
                                  static_cast<double>(kilobyteChange) * kBytesPerKilobyte));
  const PairWrite written = CommitHostAndVault(door, Vault::Byte, kilobyteChange);
  if (written != PairWrite::Written) SetHostBytesToday(door, bytesToday);
  if (written == PairWrite::HostRefused) {
    ShowHostUserFailure(door, "Error : Cannot Write To USERS.DAT File...");
  } else if (written == PairWrite::RecordRefused) {
    ShowVaultMessage(door, "Error : Cannot Write To Keepwell User File...");
  } else {
    LogVaultTransaction(door, "byte", kilobyteChange, door.Caller.ByteBalance, "bytes-today",
                        bytesToday, HostBytesToday(door));
    ShowVaultMessage(door, LongToText(amount) + std::string(done));
  }
}

// The host counts the bytes downloaded today in 32 bits: a deposit whose bytes would carry the
// counter past its range cannot be made (it would end the call with nothing written).
bool HostCounterHolds(const Door& door, int32_t kilobytes) {
  return FitsInt32(static_cast<double>(HostBytesToday(door)) +
                   static_cast<double>(kilobytes) * kBytesPerKilobyte);
}

VaultOutcome Deposit(Door& door, int32_t maximum) {
  if (Access(door, door.UserFileName) == kFileMissing) return UserFileMissing(door);
  int32_t amount = 0;
  if (const auto outcome = AskAmount(
          door,
          {.None = "You Cannot Deposit At This Time...",
           .Limit = "Maximum Deposit Is " + LongToText(maximum) + " KByte(s)",
           .Label = "ByteVault ",
           .Question = "Deposit KBytes",
           .Maximum = maximum,
           .Field = AmountField::Int32,
           .Accepts = [&door](int32_t kilobytes) { return HostCounterHolds(door, kilobytes); }},
          amount)) {
    return *outcome;
  }
  MoveKilobytes(door, amount, amount, " KByte(s) Deposited...");
  return VaultOutcome::StayInVault;
}

VaultOutcome Withdraw(Door& door, int32_t maximum) {
  if (Access(door, door.UserFileName) == kFileMissing) return UserFileMissing(door);
  // Enter alone is no way out here: it reads as 0.
  int32_t amount = 0;
  if (const auto outcome =
          AskAmount(door,
                    {.None = "You Cannot Withdraw Bytes At This Time...",
                     .Limit = "You May Withdraw A Maximum Of " + LongToText(maximum) + " KBytes.",
                     .Label = "ByteVault ",
                     .Question = "Withdraw KBytes",
                     .Maximum = maximum,
                     .Field = AmountField::Int32,
                     .Enter = EnterAlone::IsInvalid},
                    amount)) {
    return *outcome;
  }
  MoveKilobytes(door, -amount, amount, " KByte(s) Withdrawn...");
  return VaultOutcome::StayInVault;
}

}  // namespace

void RunByteVault(Door& door) {
  for (;;) {
    if (ReadHostUser(door) == 1) {
      ShowHostUserFailure(door, "Error Reading USERS.DAT File...");
      return;
    }
    const ByteLimits limits = ComputeLimits(door);
    ShowVaultPanel(door, "B Y T E", "Bytes", door.Caller.ByteBalance, limits.KilobytesLeftToday,
                   limits.MaximumDeposit, limits.MaximumWithdrawal);
    PositionCursor(door, 22, 1);
    ShowPrompt(door, "ByteVault ", "Deposit Or Withdraw?", "D/W", "Enter", " = Quit", 1);
    const std::string command = InputText(door, 1);
    VaultOutcome outcome = VaultOutcome::StayInVault;
    if (command == "D") {
      outcome = Deposit(door, limits.MaximumDeposit);
    } else if (command == "W") {
      outcome = Withdraw(door, limits.MaximumWithdrawal);
    } else if (command.empty()) {
      return;
    } else {
      ShowVaultMessage(door, "Invalid Command...");
    }
    if (outcome == VaultOutcome::BackToMenu) return;
  }
}
