/*
 * Shows the vault messages, asks for amounts and reads the typed answers. AskAmount returns an
 * outcome when the dialogue ends there and nullopt when the amount is good, so a vault moves
 * credits only on nullopt. Failures are logged before the key pause.
 */
#include "vaults/vaultdialog.h"

#include "door/log.h"
#include "door/number.h"
#include "door/terminal.h"
#include "frame/gapuser.h"
#include "frame/prompt.h"

namespace {

void ShowAndWait(Door& door, std::string_view text) {
  NewLines(door, 1);
  ShowMessage(door, text);
  NewLines(door, 1);
  PressAnyKey(door);
}

}  // namespace

void ShowVaultMessage(Door& door, std::string_view text) {
  // The wording decides the logging: a message that does not begin with "Error :" is shown without
  // a log line.
  if (text.starts_with("Error :")) LogFailure(door, text);
  ShowAndWait(door, text);
}

void ShowHostUserFailure(Door& door, std::string_view text) {
  LogFailure(door, text, HostUserProblem(door));
  ShowAndWait(door, text);
}

VaultOutcome UserFileMissing(Door& door) {
  ShowVaultMessage(door, "Error : Cannot Find Keepwell User File...");
  return VaultOutcome::BackToMenu;
}

std::optional<VaultOutcome> AskAmount(Door& door, const AmountPrompt& prompt, int32_t& amount) {
  if (prompt.Maximum <= 0) {
    ShowVaultMessage(door, prompt.None);
    return VaultOutcome::StayInVault;
  }
  NewLines(door, 1);
  ShowMessage(door, prompt.Limit);
  NewLines(door, 1);
  const std::string maximum = LongToText(prompt.Maximum);
  ShowPrompt(door, prompt.Label, prompt.Question, "1-" + maximum, "Enter", " = Quit", 1);
  // A maximum of 55 gives a field of two characters, so 99 can still be typed and the range test
  // below has to catch it.
  const std::string answer = InputText(door, static_cast<int16_t>(maximum.size()));
  if (answer.empty() && prompt.Enter == EnterAlone::LeavesTheVault) {
    return VaultOutcome::BackToMenu;
  }
  amount = ReadAmount(answer, prompt.Field);
  // An answer too large for its field arrives as 0 and fails the lower bound. Accepts comes last,
  // so it sees amounts from 1 to Maximum.
  if (amount < 1 || amount > prompt.Maximum || (prompt.Accepts && !prompt.Accepts(amount))) {
    ShowVaultMessage(door, "Invalid Amount...");
    return VaultOutcome::StayInVault;
  }
  return std::nullopt;
}

int32_t ReadAmount(std::string_view answer, AmountField field) {
  const double value = ReadNumber(answer);
  // An amount beyond the field's range (possible where the maximum has five digits, or ten)
  // is an invalid amount, not the end of the call.
  if (field == AmountField::Int16) return FitsInt16(value) ? ToInt16(value) : 0;
  return FitsInt32(value) ? ToInt32(value) : 0;
}
