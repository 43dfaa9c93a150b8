/*
 * Declares the title, the menu of switched-on entries, and the vault panel, which draws the title
 * itself.
 */
#pragma once

#include <cstdint>
#include <string_view>

struct Door;

void ShowTitle(Door& door);
void ShowMainMenu(Door& door, std::string_view vaultSwitches, std::string_view gameSwitches);
void ShowVaultPanel(Door& door, std::string_view spacedName, std::string_view unitWord,
                    int32_t onDeposit, int32_t current, int32_t maximumDeposit,
                    int32_t maximumWithdrawal);
