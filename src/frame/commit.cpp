#include "frame/commit.h"

#include <optional>
#include <string>
#include <vector>

#include "door/access.h"
#include "door/door.h"
#include "door/initdoor.h"
#include "door/log.h"
#include "door/number.h"
#include "frame/gapuser.h"
#include "frame/intent.h"
#include "frame/vaultusers.h"

namespace {

std::string IntentPath(Door& door) {
  return intent::RecordPath(door.Pc.dos.CurrentDirectory(), door.State.NodeNumber);
}

void LogFinished(Door& door, const std::vector<intent::Finished>& finished) {
  for (const intent::Finished& one : finished) {
    LogEvent(door, "intent-finished",
             {LogText("record", one.Record), LogText("outcome", one.Outcome),
              LogNumber("fields-put-back", one.FieldsWritten)});
    if (one.Outcome.rfind("failed", 0) == 0) {
      TellSysop(door, "the intent record " + one.Record + " that a door died with cannot be " +
                          "finished (" + one.Outcome + "); it stays for the next start");
    }
  }
}

// The caller's balance of `vault` in VAULTUSR.DAT, from its value now to `change` more.
intent::Field BalanceField(Door& door, Vault vault, int32_t change) {
  const int32_t now = Balance(door.Caller, vault);
  return intent::Field{door.Pc.dos.Resolve(door.UserFileName),
                       BalanceOffset(door.Caller.RecordNumber, vault), BalanceWidth(vault), now,
                       static_cast<int32_t>(static_cast<int64_t>(now) + change)};
}

// The host's download counter of the File or Byte Vault in the caller's USERS.DAT record, from
// what it held before the transaction to what it holds in memory now.
intent::Field HostCounterField(Door& door, Vault vault, int32_t change) {
  intent::Field field;
  field.Path = door.Pc.dos.Resolve(door.State.MainDirectory + "\\USERS.DAT");
  if (vault == Vault::File) {
    field.Offset = HostRecordOffset(door) + kFilesTodayOffset;
    field.Width = 2;
    field.After = HostFilesToday(door);
    field.Before = static_cast<int16_t>(field.After - change);
  } else {
    field.Offset = HostRecordOffset(door) + kBytesTodayOffset;
    field.Width = 4;
    field.After = HostBytesToday(door);
    field.Before = static_cast<int32_t>(static_cast<int64_t>(field.After) - int64_t{change} * 1000);
  }
  return field;
}

// The caller's balances as they were, put back in memory when a commit fails.
struct CallerBalances {
  explicit CallerBalances(const CallerAccount& caller) : Saved(caller) {}
  void PutBack(CallerAccount& caller) const {
    caller.TimeBalance = Saved.TimeBalance;
    caller.FileBalance = Saved.FileBalance;
    caller.ByteBalance = Saved.ByteBalance;
    caller.Record = Saved.Record;
  }
  CallerAccount Saved;
};

}  // namespace

CreditCommit CommitTimeCredit(Door& door, int16_t creditChange, int16_t vaultChange,
                              NoRecord noRecord) {
  const std::string creditBefore = door.DropFileLines[42];
  std::optional<pc::DosFile> users;
  if (vaultChange != 0) {
    users = OpenCallerRecord(door);
    if (!users && noRecord == NoRecord::Make) {
      SaveCallerRecord(door);
      users = OpenCallerRecord(door);
    }
    if (!users) return CreditCommit::RecordRefused;
  }
  AddToTimeCredit(door, creditChange);
  const CallerBalances balances(door.Caller);
  CreditCommit result = CreditCommit::Written;
  try {
    if (Access(door, DropFilePath(door)) == kFileMissing) {
      // The record takes the change all the same; line 42 takes it to the next rewrite.
      if (users) WriteVaultBalance(door, *users, Vault::Time, vaultChange);
      result = CreditCommit::DropFileMissing;
    } else if (!users) {
      PrepareDropFile(door).PutInPlace();
    } else {
      pc::Replacement drop = PrepareDropFile(door);
      intent::Intent plan;
      plan.Drop = intent::DropFile{drop.Target(), drop.NewFile(), 0, 0};
      if (drop.InPlace()) {
        const std::string bytes = DropFileBytes(door);
        plan.Drop->Length = static_cast<int64_t>(bytes.size());
        plan.Drop->Hash = intent::ContentHash(bytes);
      }
      plan.Fields.push_back(BalanceField(door, Vault::Time, vaultChange));
      std::vector<intent::Finished> finished;
      intent::Record record = intent::Record::Begin(IntentPath(door), plan, &finished);
      LogFinished(door, finished);
      try {
        WriteVaultBalance(door, *users, Vault::Time, vaultChange);
        users->Sync();
        drop.PutInPlace();
      } catch (...) {
        // The balances in memory are put back by the catch below.
        try {
          record.GiveUp();
        } catch (...) {
          // The record stays for the next start, which needs the new DOOR.SYS beside to see
          // that it was never put in place.
          drop.LeaveNewFile();
          throw;
        }
        throw;
      }
      record.Done(intent::Record::Sync::No);
    }
  } catch (...) {
    balances.PutBack(door.Caller);
    door.DropFileLines[42] = creditBefore;
    throw;
  }
  door.State.MinutesAtEntry = Plus(door.State.MinutesAtEntry, creditChange);
  return result;
}

PairWrite CommitHostAndVault(Door& door, Vault vault, int32_t change) {
  std::optional<pc::DosFile> host = OpenHostUser(door);
  if (!host) return PairWrite::HostRefused;
  std::optional<pc::DosFile> users = OpenCallerRecord(door);
  if (!users) return PairWrite::RecordRefused;
  intent::Intent plan;
  plan.Fields = {HostCounterField(door, vault, change), BalanceField(door, vault, change)};
  std::vector<intent::Finished> finished;
  intent::Record record = intent::Record::Begin(IntentPath(door), plan, &finished);
  LogFinished(door, finished);
  const CallerBalances balances(door.Caller);
  try {
    WriteHostRecord(door, *host);
    host->Sync();
    WriteVaultBalance(door, *users, vault, change);
    users->Sync();
  } catch (...) {
    balances.PutBack(door.Caller);
    record.GiveUp();
    throw;
  }
  record.Done(intent::Record::Sync::Folder);
  return PairWrite::Written;
}

void FinishLeftIntents(Door& door) {
  LogFinished(door, intent::FinishLeftRecords(door.Pc.dos.CurrentDirectory()));
}
