// The pieces the three vault dialogues share: the way a message is shown and the reading of
// a typed amount.
#pragma once

#include <cstdint>
#include <string_view>

struct Door;

// A new line, the message, a new line and the key pause.
void ShowVaultMessage(Door& door, std::string_view text);

// The width of the field an amount is stored in.
enum class AmountField { Int16, Int32 };

// The typed answer as a whole number (the common number reader, to the nearest integer);
// 0, which no vault accepts, when the number does not fit its field.
int32_t ReadAmount(std::string_view answer, AmountField field);
