// The door's changes of two files at once, each made whole with an intent record (see
// frame/intent.h): the caller's time credit (DOOR.SYS line 42) with his Time Vault, and the
// host's download counter (USERS.DAT) with his File or Byte Vault.
#pragma once

#include <cstdint>

struct Door;
enum class Vault;

// What a commit of the caller's time credit came to.
enum class CreditCommit {
  Written,          // DOOR.SYS and the vault record, both
  DropFileMissing,  // the record only: DOOR.SYS is gone, line 42 keeps the change in memory
  RecordRefused,    // nothing: the vault record could not take the change
};

// Line 42, the caller's time credit, takes `creditChange` and the Time Vault `vaultChange`,
// both or neither: the new DOOR.SYS is written and synced beside the old one, the intent
// record written and synced, the vault record written and synced, and the new DOOR.SYS takes
// the old one's name (the commit point; the folder is synced); then the intent record goes.
// Once the files stand, MinutesAtEntry takes `creditChange` too, for every caller alike. A
// vault change of 0 writes no record and needs no intent record.
// A commit that fails leaves DOOR.SYS, the record, line 42 and MinutesAtEntry as they were
// before its error goes on to end the door.
// Where the caller has no record in VAULTUSR.DAT to take the vault's change: the commit is
// refused, or (the settlement of a play, which saves the caller's record) the record is made
// first, as SaveCallerRecord makes it.
enum class NoRecord { Refuse, Make };
CreditCommit CommitTimeCredit(Door& door, int16_t creditChange, int16_t vaultChange,
                              NoRecord noRecord = NoRecord::Refuse);

// What the writes of a File or Byte Vault transaction came to.
enum class PairWrite { Written, HostRefused, RecordRefused };

// The caller's USERS.DAT record as it now stands in memory (its download counter already
// moved), and `change` to the balance of `vault` in his VAULTUSR.DAT record: the intent record
// written and synced, USERS.DAT written and synced, VAULTUSR.DAT written and synced, and the
// intent record removed with its folder synced, which is the commit point. When either file
// cannot be written, neither is.
PairWrite CommitHostAndVault(Door& door, Vault vault, int32_t change);

// At the door's start: every intent record that a door died with is finished, and logged.
void FinishLeftIntents(Door& door);
