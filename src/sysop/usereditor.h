// The sysop's editor of the door's user file VAULTUSR.DAT, on the local screen: the list of
// every record, adding a record, changing the fields of one, and the delete and pack commands.
#pragma once

#include <cstdint>

#include "pc/dos.h"

struct Door;
struct VaultUserRecord;

// The vault capacities shown as "Max=" when a balance is edited, read again from the
// configuration file each time the editor starts, for the caller in the door.
struct EditorLimits {
  int16_t TimeBank = 0;
  int16_t FileBank = 0;
  int32_t ByteBank = 0;
};

// "*" at a field input (the key fetch's hook, set by the program's start): the sysop's
// message, the whole editor, the sysop's time given back and "SysOp Has Returned...".
void RunUserEditorHotKey(Door& door);

// The whole editor; run by the sysop's user-edit hot key.
void UserFileEditor(Door& door);

// The two header lines of the list.
void ShowUserListHeader(Door& door);
// One line of the list, its columns under the header's dashes.
void ShowUserLine(Door& door, int32_t recordNumber, const VaultUserRecord& record);
// Appends a new record after the last one; raises `recordCount` by 1 when it does.
void AddUser(Door& door, pc::DosFile& userFile, int32_t& recordCount);
// The field editor for record `recordNumber`; the record is written back only on "Y".
void EditUser(Door& door, pc::DosFile& userFile, int32_t recordNumber, const EditorLimits& limits);
