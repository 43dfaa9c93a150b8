// The door's own user file, VAULTUSR.DAT, in one place: the 44-byte record and the rule by
// which a name finds its record; the records of an open file; the caller's record found or
// created at start-up, saved by the games, updated by the vaults; and the file put back when a
// replacement by the sysop's editor left it missing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/door.h"
#include "pc/dos.h"

enum class Vault { Time, File, Byte };

// A record holds this many characters of a name.
inline constexpr size_t kNameWidth = 30;
// The file a delete or pack writes the records that stay to.
inline constexpr std::string_view kNewUserFile = "VAULTUSR.NEW";

// The record as the file holds it: the name, then the balances, entries and last date,
// integers little-endian.
std::array<uint8_t, VaultUserRecord::kSize> EncodeUserRecord(const VaultUserRecord& record);
VaultUserRecord DecodeUserRecord(const uint8_t* bytes);
// A name as a record holds it: cut to 30 characters or padded with spaces.
std::string RecordName(std::string_view name);

// The records of an open user file, numbered from 1: the count is the file length divided by
// 44, remainders dropped.
int32_t UserRecordCount(const pc::DosFile& file);
VaultUserRecord ReadUserRecord(const pc::DosFile& file, int32_t recordNumber);
void WriteUserRecord(pc::DosFile& file, int32_t recordNumber, const VaultUserRecord& record);

void FindCallerRecord(Door& door);
void SaveCallerRecord(Door& door);
bool UpdateVaultBalance(Door& door, Vault vault, int32_t change);
// UpdateVaultBalance in two steps, for a change that goes with another file's: the user file
// opened with the caller's record in it (nothing where UpdateVaultBalance gives false), then
// the change made and the record written.
std::optional<pc::DosFile> OpenCallerRecord(Door& door);
void WriteVaultBalance(Door& door, pc::DosFile& file, Vault vault, int32_t change);
// Where a vault's balance of record `recordNumber` lies in the file, and its width in bytes.
int64_t BalanceOffset(int16_t recordNumber, Vault vault);
int BalanceWidth(Vault vault);
// The caller's working balance of a vault.
int32_t Balance(const CallerAccount& caller, Vault vault);
// Today's date as the stamp YYYYMMDD.
int32_t TodayStamp(Door& door);

// When the last rename of a replacement has failed, VAULTUSR.DAT is missing and VAULTUSR.NEW
// holds the records that were to stay: VAULTUSR.NEW is put in its place (said on the local
// screen) before anything creates a new, empty user file. If that rename fails too, the door
// ends through the fatal error handler rather than lose the kept records.
void RecoverUserFile(Door& door);
