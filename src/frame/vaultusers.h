// The door's own user file, VAULTUSR.DAT: the caller's record found or created at start-up,
// saved by the games, updated by the vaults.
#pragma once

#include <cstdint>

struct Door;

enum class Vault { Time, File, Byte };

void FindCallerRecord(Door& door);
void SaveCallerRecord(Door& door);
bool UpdateVaultBalance(Door& door, Vault vault, int32_t change);
// Today's date as the stamp YYYYMMDD.
int32_t TodayStamp(Door& door);
