#include "games/settle.h"

#include <string>
#include <string_view>

#include "door/door.h"
#include "door/initdoor.h"
#include "door/keys.h"
#include "door/log.h"
#include "door/number.h"
#include "door/terminal.h"
#include "frame/hostfiles.h"
#include "frame/prompt.h"
#include "frame/vaultusers.h"

namespace {

// One play's settlement as far as it has come: what line 42 and the Time Vault's balance take,
// written together by one commit once the play is settled.
struct Settlement {
  int16_t CreditChange = 0;
  int16_t Balance = 0;
  bool Committed = false;
};

// Takes minutes above a limit off the caller's time and puts them into the Time Vault, as far
// as the vault holds them.
void MoveExcessToVault(Door& door, Settlement& play, int16_t excess, std::string_view reason) {
  const int16_t timeBank = door.Config.TimeBank;
  door.State.MinutesAtEntry = Minus(door.State.MinutesAtEntry, excess);
  play.CreditChange = Minus(play.CreditChange, excess);
  // The vault takes what it has room for; the rest of the excess is lost, and the caller is
  // told what actually went in. A vault already holding more than TIMEBANK (the sysop lowered
  // it since) keeps what it holds: a settlement never takes banked minutes away.
  const bool fits = static_cast<int32_t>(excess) + play.Balance <= timeBank;
  int16_t added = excess;
  if (!fits) added = play.Balance < timeBank ? Minus(timeBank, play.Balance) : int16_t{0};
  play.Balance = Plus(play.Balance, added);
  CheckTime(door);
  ShowMessage(door, reason);
  if (fits) {
    ShowMessage(door, IntToText(excess) + " Minute(s) Added To Your Account.");
  } else {
    ShowMessage(door,
                IntToText(added) + " Minute(s) Added To Your Account Because Of Vault Limit.");
  }
}

// Line 42 of DOOR.SYS, the caller's time credit, and the Time Vault take the settlement,
// written together; when the drop file has gone the caller is told, and line 42 keeps the
// change for the next rewrite.
void CommitSettlement(Door& door, Settlement& play, bool report) {
  play.Committed = true;
  const CreditCommit commit =
      CommitTimeCredit(door, play.CreditChange, Minus(play.Balance, door.Caller.TimeBalance),
                       [&door](int16_t minutes) {
                         door.Caller.TimeBalance = Plus(door.Caller.TimeBalance, minutes);
                         SaveCallerRecord(door);
                         return true;
                       });
  if (report && commit == CreditCommit::DropFileMissing) {
    LogFailure(door, "Error : Cannot Write DOOR.SYS File...");
    NewLines(door, 1);
    ShowMessage(door, "Error : Cannot Write DOOR.SYS File...");
    NewLines(door, 1);
    PressAnyKey(door);
  }
}

}  // namespace

int16_t CheckPlayTime(Door& door) {
  CheckTime(door);
  if (door.State.MinutesLeft > 5) return 0;
  NewLines(door, 1);
  ShowMessage(door, "You Must Have More Than 5 Minutes Remaining In Order To Play...");
  NewLines(door, 1);
  ClearToEol(door);
  PressAnyKey(door);
  return 1;
}

void SettleWager(Door& door, int16_t amount, int16_t& mustLeave) {
  DoorState& s = door.State;
  Settlement play{amount, door.Caller.TimeBalance};
  const int16_t vaultBefore = door.Caller.TimeBalance;
  s.MinutesAtEntry = Plus(s.MinutesAtEntry, amount);
  try {
    // Reckoned without ending the call at 0: a loss that takes the caller to 0 minutes or
    // below must still reach the floor, which makes it up from the vault, and DOOR.SYS.
    ReckonMinutesLeft(door);

    // Floor: at least 5 minutes stay with the caller, made up from the Time Vault.
    if (s.MinutesLeft < 5) {
      const int16_t shortfall = Minus(5, s.MinutesLeft);
      s.MinutesAtEntry = Plus(s.MinutesAtEntry, shortfall);
      play.CreditChange = Plus(play.CreditChange, shortfall);
      const bool covered = shortfall <= play.Balance;
      play.Balance = covered ? Minus(play.Balance, shortfall) : int16_t{0};
      CheckTime(door);
      ShowMessage(door, "Your Losses Would Give You Less Than 5 Minutes Remaining.");
      if (covered) {
        ShowMessage(door, IntToText(shortfall) + " Minute(s) Will Be Deducted From Your Account.");
      } else {
        ShowMessage(door,
                    "You Must Quit Now Since Your Account Balance Will Not Cover Your Losses.");
        // The play still reaches the BBS, before the key pause in which the caller may hang up.
        CommitSettlement(door, play, true);
        LogPlay(door, amount, play.CreditChange, vaultBefore);
        ClearToEol(door);
        NewLines(door, 1);
        PressAnyKey(door);
        mustLeave = 1;
        return;
      }
    }

    if (door.EventsActive == "Y") {
      const int16_t eventLimit = NextEventLimit(door);
      CheckTime(door);
      if (eventLimit < s.MinutesLeft) {
        MoveExcessToVault(door, play, Minus(s.MinutesLeft, eventLimit),
                          "Your Added Time Would Conflict With An Upcoming BBS Event.");
      }
    }

    CheckTime(door);
    if (door.Config.MaxTime < s.MinutesLeft) {
      MoveExcessToVault(door, play, Minus(s.MinutesLeft, door.Config.MaxTime),
                        "Your Added Time Would Put You Over The Maximum Allowable Time.");
    }

    CommitSettlement(door, play, true);
    LogPlay(door, amount, play.CreditChange, vaultBefore);
  } catch (const ProgramEnd&) {
    // The call ends within the settlement (its time used up, its carrier lost): what is settled
    // so far still reaches both files, together.
    if (!play.Committed) {
      CommitSettlement(door, play, false);
      LogPlay(door, amount, play.CreditChange, vaultBefore);
    }
    throw;
  }
}
