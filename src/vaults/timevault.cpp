// The Time Vault: minutes moved between the time left in this call and the caller's account.
// A deposit lowers the minute base and the drop file's time credit (line 42), a withdrawal
// raises both; DOOR.SYS is rewritten after each transaction so that the BBS sees the change.
#include "vaults/timevault.h"

#include <string>

#include "door/access.h"
#include "door/door.h"
#include "door/keys.h"
#include "door/log.h"
#include "door/number.h"
#include "door/terminal.h"
#include "frame/commit.h"
#include "frame/hostfiles.h"
#include "frame/prompt.h"
#include "frame/screens.h"
#include "frame/vaultusers.h"
#include "vaults/vaultdialog.h"

namespace {

// At least 5 minutes stay with the caller, and the vault holds at most TIMEBANK.
int16_t MaximumDeposit(const Door& door) {
  int16_t maximum = Minus(door.Config.TimeBank, door.Caller.TimeBalance);
  const int16_t spare = Minus(door.State.MinutesLeft, 5);
  if (spare < maximum) maximum = spare;
  return maximum < 0 ? 0 : maximum;
}

// The caller stays at or below MAXTIME, and the vault gives no more than it holds.
int16_t MaximumWithdrawal(const Door& door) {
  int16_t maximum = Minus(door.Config.MaxTime, door.State.MinutesLeft);
  if (door.Caller.TimeBalance < maximum) maximum = door.Caller.TimeBalance;
  return maximum;
}

// The vault takes the minutes and line 42 of DOOR.SYS the opposite change, written together,
// and the minute base that change once both stand; then the time is checked again. A deposit
// that leaves no time ends the call in that check, its files already written.
void MoveMinutes(Door& door, int16_t intoVault, int16_t amount, std::string_view done) {
  const int16_t change = Minus(0, intoVault);
  const CreditCommit commit = CommitTimeCredit(door, change, intoVault);
  if (commit == CreditCommit::RecordRefused) {
    ShowVaultMessage(door, "Error : Cannot Write To Keepwell User File...");
    return;
  }
  CheckTime(door);
  if (commit == CreditCommit::Written) {
    const int16_t credit = ReadInt16(door.DropFileLines[42]);
    LogVaultTransaction(door, "time", intoVault, door.Caller.TimeBalance, "credit", credit - change,
                        credit);
    ShowVaultMessage(door, IntToText(amount) + std::string(done));
  } else {
    ShowVaultMessage(door, "Error : Cannot Write DOOR.SYS File...");
  }
}

VaultOutcome Deposit(Door& door) {
  if (Access(door, door.UserFileName) == kFileMissing) return UserFileMissing(door);
  CheckTime(door);
  const int16_t maximum = MaximumDeposit(door);
  int32_t amount = 0;
  if (const auto outcome =
          AskAmount(door,
                    {.None = "You Cannot Deposit Minutes At This Time...",
                     .Limit = "Maximum Deposit Is " + IntToText(maximum) + " Minutes",
                     .Label = "TimeVault ",
                     .Question = "Deposit Minutes",
                     .Maximum = maximum},
                    amount)) {
    return *outcome;
  }
  const auto minutes = static_cast<int16_t>(amount);
  MoveMinutes(door, minutes, minutes, " Minute(s) Deposited...");
  return VaultOutcome::StayInVault;
}

VaultOutcome Withdraw(Door& door) {
  if (Access(door, door.UserFileName) == kFileMissing) return UserFileMissing(door);
  if (door.EventsActive == "Y") NextEventLimit(door);
  CheckTime(door);
  const int16_t maximum = MaximumWithdrawal(door);
  int32_t amount = 0;
  if (const auto outcome =
          AskAmount(door,
                    {.None = "You Cannot Withdraw Minutes At This Time...",
                     .Limit = "You May Withdraw A Maximum Of " + IntToText(maximum) + " Minutes.",
                     .Label = "TimeVault ",
                     .Question = "Withdraw Minutes",
                     .Maximum = maximum},
                    amount)) {
    return *outcome;
  }
  const auto minutes = static_cast<int16_t>(amount);
  MoveMinutes(door, static_cast<int16_t>(-minutes), minutes, " Minute(s) Withdrawn...");
  return VaultOutcome::StayInVault;
}

}  // namespace

void RunTimeVault(Door& door) {
  for (;;) {
    CheckTime(door);
    const int16_t maximumDeposit = MaximumDeposit(door);
    if (door.EventsActive == "Y") NextEventLimit(door);
    int16_t maximumWithdrawal = MaximumWithdrawal(door);
    if (maximumWithdrawal < 0) maximumWithdrawal = 0;

    ShowVaultPanel(door, "T I M E", "Time", door.Caller.TimeBalance, door.State.MinutesLeft,
                   maximumDeposit, maximumWithdrawal);
    PositionCursor(door, 22, 1);
    ShowPrompt(door, "TimeVault ", "Deposit Or Withdraw?", "D/W", "Enter", " = Quit", 1);
    const std::string command = InputText(door, 1);
    VaultOutcome outcome = VaultOutcome::StayInVault;
    if (command == "D") {
      outcome = Deposit(door);
    } else if (command == "W") {
      outcome = Withdraw(door);
    } else if (command.empty()) {
      return;
    } else {
      ShowVaultMessage(door, "Invalid Command...");
    }
    if (outcome == VaultOutcome::BackToMenu) return;
  }
}
