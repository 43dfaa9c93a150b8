// The pieces the three vault dialogues share: the way a message is shown, the amount prompt
// and the reading of a typed amount.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct Door;

// Where a vault's dialogue goes after a deposit or withdrawal, or after an answer that makes
// none.
enum class VaultOutcome { StayInVault, BackToMenu };

// A new line, the message, a new line and the key pause.
void ShowVaultMessage(Door& door, std::string_view text);
// The same for a failure of USERS.DAT, whose log line says why, with the file's path.
void ShowHostUserFailure(Door& door, std::string_view text);
// VAULTUSR.DAT has gone: the caller is told, and the vault is left.
VaultOutcome UserFileMissing(Door& door);

// The width of the field an amount is stored in.
enum class AmountField { Int16, Int32 };

// Whether Enter alone at the amount prompt leaves the vault, or reads as 0, an invalid amount.
enum class EnterAlone { LeavesTheVault, IsInvalid };

// An amount prompt: the limit shown first, then "Label Question [1-Maximum], [Enter] = Quit :"
// and the answer in a field as wide as the maximum; where the maximum is 0 or less, only the
// message that nothing can be moved.
struct AmountPrompt {
  std::string_view None;      // "You Cannot Deposit Minutes At This Time..."
  std::string Limit;          // "Maximum Deposit Is 55 Minutes"
  std::string_view Label;     // "TimeVault "
  std::string_view Question;  // "Deposit Minutes"
  int32_t Maximum = 0;
  AmountField Field = AmountField::Int16;
  EnterAlone Enter = EnterAlone::LeavesTheVault;
  // A further test of a typed amount within 1 to Maximum (none: every one is accepted).
  std::function<bool(int32_t)> Accepts = {};
};

// Asks for an amount of 1 to the prompt's maximum. A good one goes into `amount` and nothing is
// returned; otherwise the dialogue's outcome: BackToMenu for Enter alone where it leaves,
// StayInVault where nothing can be moved or for an invalid amount, which the caller has been
// told of.
std::optional<VaultOutcome> AskAmount(Door& door, const AmountPrompt& prompt, int32_t& amount);

// The typed answer as a whole number (the common number reader, to the nearest integer);
// 0, which no vault accepts, when the number does not fit its field.
int32_t ReadAmount(std::string_view answer, AmountField field);
