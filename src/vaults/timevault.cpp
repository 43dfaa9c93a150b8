// The Time Vault: minutes moved between the time left in this call and the caller's account.
// A deposit lowers the minute base and the drop file's time credit (line 42), a withdrawal
// raises both; DOOR.SYS is rewritten after each transaction so that the BBS sees the change.
#include "vaults/timevault.h"

#include <string>

#include "door/access.h"
#include "door/door.h"
#include "door/initdoor.h"
#include "door/keys.h"
#include "door/log.h"
#include "door/terminal.h"
#include "frame/hostfiles.h"
#include "frame/number.h"
#include "frame/prompt.h"
#include "frame/screens.h"
#include "frame/vaultusers.h"
#include "vaults/vaultdialog.h"

namespace {

int16_t Minus(int16_t a, int16_t b) {
  return ToInt16(static_cast<double>(a) - b);
}
int16_t Plus(int16_t a, int16_t b) {
  return ToInt16(static_cast<double>(a) + b);
}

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

// The minute base takes the change and the time is checked again; then line 42 takes the
// same change and DOOR.SYS is rewritten. A deposit that leaves no time ends the call in that
// check: the drop file still takes the change first, so that the BBS and the vault agree.
// Line 42 takes the change and DOOR.SYS is rewritten. When the drop file cannot be written at
// all (a full disk ends the door), the vault gives the change back first, so the caller's
// minutes are neither doubled nor lost between the vault and the BBS.
int16_t WriteTimeCredit(Door& door, int16_t change) {
  AddToTimeCredit(door, change);
  try {
    return RewriteDropFile(door);
  } catch (const DoorError&) {
    UpdateVaultBalance(door, Vault::Time, change);
    AddToTimeCredit(door, static_cast<int16_t>(-change));
    door.State.MinutesAtEntry = Minus(door.State.MinutesAtEntry, change);
    throw;
  }
}

void ApplyTimeChange(Door& door, int16_t change, int16_t amount, std::string_view done) {
  door.State.MinutesAtEntry = Plus(door.State.MinutesAtEntry, change);
  try {
    CheckTime(door);
  } catch (const ProgramEnd&) {
    WriteTimeCredit(door, change);
    throw;
  }
  if (WriteTimeCredit(door, change) == 1) {
    const int16_t credit = ReadInt16(door.DropFileLines[42]);
    LogVaultTransaction(door, "time", -change, door.Caller.TimeBalance, "credit", credit - change,
                        credit);
    ShowVaultMessage(door, IntToText(amount) + std::string(done));
  } else {
    ShowVaultMessage(door, "Error : Cannot Write DOOR.SYS File...");
  }
}

enum class Outcome { StayInVault, BackToMenu };

Outcome UserFileMissing(Door& door) {
  ShowVaultMessage(door, "Error : Cannot Find Keepwell User File...");
  return Outcome::BackToMenu;
}

Outcome Deposit(Door& door) {
  if (Access(door, door.UserFileName) == 1) return UserFileMissing(door);
  CheckTime(door);
  const int16_t maximum = MaximumDeposit(door);
  if (maximum <= 0) {
    ShowVaultMessage(door, "You Cannot Deposit Minutes At This Time...");
    return Outcome::StayInVault;
  }
  NewLines(door, 1);
  ShowMessage(door, "Maximum Deposit Is " + IntToText(maximum) + " Minutes");
  NewLines(door, 1);
  ShowPrompt(door, "TimeVault ", "Deposit Minutes", "1-" + IntToText(maximum), "Enter", " = Quit",
             1);
  const std::string answer = InputText(door, static_cast<int16_t>(IntToText(maximum).size()));
  if (answer.empty()) return Outcome::BackToMenu;
  const int32_t amount = ReadAmount(answer, AmountField::Int16);
  if (amount < 1 || amount > maximum) {
    ShowVaultMessage(door, "Invalid Amount...");
    return Outcome::StayInVault;
  }
  if (!UpdateVaultBalance(door, Vault::Time, amount)) {
    ShowVaultMessage(door, "Error : Cannot Write To Keepwell User File...");
    return Outcome::StayInVault;
  }
  const auto minutes = static_cast<int16_t>(amount);
  ApplyTimeChange(door, static_cast<int16_t>(-minutes), minutes, " Minute(s) Deposited...");
  return Outcome::StayInVault;
}

Outcome Withdraw(Door& door) {
  if (Access(door, door.UserFileName) == 1) return UserFileMissing(door);
  if (door.EventsActive == "Y") NextEventLimit(door);
  CheckTime(door);
  const int16_t maximum = MaximumWithdrawal(door);
  if (maximum <= 0) {
    ShowVaultMessage(door, "You Cannot Withdraw Minutes At This Time...");
    return Outcome::StayInVault;
  }
  NewLines(door, 1);
  ShowMessage(door, "You May Withdraw A Maximum Of " + IntToText(maximum) + " Minutes.");
  NewLines(door, 1);
  ShowPrompt(door, "TimeVault ", "Withdraw Minutes", "1-" + IntToText(maximum), "Enter", " = Quit",
             1);
  const std::string answer = InputText(door, static_cast<int16_t>(IntToText(maximum).size()));
  if (answer.empty()) return Outcome::BackToMenu;
  const int32_t amount = ReadAmount(answer, AmountField::Int16);
  if (amount < 1 || amount > maximum) {
    ShowVaultMessage(door, "Invalid Amount...");
    return Outcome::StayInVault;
  }
  if (!UpdateVaultBalance(door, Vault::Time, -amount)) {
    ShowVaultMessage(door, "Error : Cannot Write To Keepwell User File...");
    return Outcome::StayInVault;
  }
  const auto minutes = static_cast<int16_t>(amount);
  ApplyTimeChange(door, minutes, minutes, " Minute(s) Withdrawn...");
  return Outcome::StayInVault;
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
    Outcome outcome = Outcome::StayInVault;
    if (command == "D") {
      outcome = Deposit(door);
    } else if (command == "W") {
      outcome = Withdraw(door);
    } else if (command.empty()) {
      return;
    } else {
      ShowVaultMessage(door, "Invalid Command...");
    }
    if (outcome == Outcome::BackToMenu) return;
  }
}
