// The pieces the three vault dialogues share: the way a message is shown, the reading of a
// typed amount, and the File and Byte Vaults' writes of their two files.
#pragma once

#include <cstdint>
#include <string_view>

struct Door;
enum class Vault;

// A new line, the message, a new line and the key pause.
void ShowVaultMessage(Door& door, std::string_view text);

// The width of the field an amount is stored in.
enum class AmountField { Int16, Int32 };

// The typed answer as a whole number (the common number reader, to the nearest integer);
// 0, which no vault accepts, when the number does not fit its field.
int32_t ReadAmount(std::string_view answer, AmountField field);

// What the writes of a File or Byte Vault transaction came to.
enum class PairWrite { Written, HostRefused, RecordRefused };

// The caller's USERS.DAT record as it now stands in memory, then `change` to the balance of
// `vault` in his VAULTUSR.DAT record, the one write right after the other: both files are
// opened and their records found first. When either cannot be written, neither is.
PairWrite WriteHostAndVault(Door& door, Vault vault, int32_t change);
