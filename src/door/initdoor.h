// Door start and the drop file: the configuration head, DOOR.SYS into DoorState, the 52 raw
// lines kept for the rewrite of the caller's time credit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "door/door.h"

void ReadConfigHead(Door& door, std::string_view commandLine);
void InitDoor(Door& door);
int16_t ReadDropFile(Door& door);
// The caller's port opened at 8N1 (a local login opens none), the status
// line drawn, Ctrl-Break ignored, the screen cleared; a port that cannot be used ends the door.
void InitComPort(Door& door, int16_t portIrq, int16_t portAddress);
void LoadDropFileLines(Door& door);
int16_t RewriteDropFile(Door& door);
std::string TrimField(std::string_view text);
// The command tail as the door takes it: leading blanks skipped, letters in upper case.
std::string CommandTail(std::string_view tail);
// Adds `change` minutes to line 42 of the drop-file lines (the caller's time credit).
void AddToTimeCredit(Door& door, int16_t change);

// What a commit of the caller's time credit came to.
enum class CreditCommit {
  Written,          // DOOR.SYS and the vault record, both
  DropFileMissing,  // the record only: DOOR.SYS is gone, line 42 keeps the change in memory
  RecordRefused,    // nothing: the vault record could not take the change
};

// Moves `minutes` into the caller's Time Vault (out of it when negative) and writes his
// record; false when the record cannot take them, and then nothing changed.
using VaultMove = std::function<bool(int16_t minutes)>;

// Line 42, the caller's time credit, takes `creditChange` and the Time Vault `vaultChange`,
// written together and in this order: the new DOOR.SYS is written and synced beside the old
// one, `moveIntoVault` writes the vault record, and the new DOOR.SYS takes the old one's name.
// A door killed between the two files is caught only in the moment between the record's write
// and the rename. A vault change of 0 writes no record.
// A commit that fails leaves DOOR.SYS, the record and line 42 as they were: a new DOOR.SYS not
// yet in place is removed, and a record already written gives the minutes back before the
// error goes on to end the door.
CreditCommit CommitTimeCredit(Door& door, int16_t creditChange, int16_t vaultChange,
                              const VaultMove& moveIntoVault);
