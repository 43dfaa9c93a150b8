#include "games/settle.h"

#include <string>
#include <string_view>

#include "door/door.h"
#include "door/gettime.h"
#include "door/initdoor.h"
#include "door/keys.h"
#include "door/log.h"
#include "door/terminal.h"
#include "frame/hostfiles.h"
#include "frame/number.h"
#include "frame/prompt.h"
#include "frame/vaultusers.h"

namespace {

// The minutes left as CheckTime reckons them, but without ending the call at 0: a loss that
// takes the caller to 0 minutes or below must still reach the floor, which makes it up from
// the vault, and DOOR.SYS.
void ReckonMinutesLeft(Door& door) {
  DoorState& s = door.State;
  if (s.ChatActive == 1) return;
  s.LastClock = GetTime(door);
  const double elapsedMinutes = static_cast<double>(s.LastClock - s.StartClock) / 60.0;
  s.MinutesLeft =
      ToInt16(static_cast<double>(s.MinutesCredited) + s.MinutesAtEntry - elapsedMinutes);
}

int16_t Plus(int16_t a, int16_t b) {
  return ToInt16(static_cast<double>(a) + b);
}
int16_t Minus(int16_t a, int16_t b) {
  return ToInt16(static_cast<double>(a) - b);
}

// Takes minutes above a limit off the caller's time and puts them into the Time Vault, as far
// as the vault holds them.
void MoveExcessToVault(Door& door, int16_t excess, int16_t& creditChange, std::string_view reason) {
  int16_t& balance = door.Caller.TimeBalance;
  const int16_t timeBank = door.Config.TimeBank;
  door.State.MinutesAtEntry = Minus(door.State.MinutesAtEntry, excess);
  creditChange = Minus(creditChange, excess);
  CheckTime(door);
  ShowMessage(door, reason);
  if (static_cast<int32_t>(excess) + balance <= timeBank) {
    balance = Plus(balance, excess);
    ShowMessage(door, IntToText(excess) + " Minute(s) Added To Your Account.");
  } else {
    // The vault takes what it has room for; the rest of the excess is lost, and the caller is
    // told what actually went in. A vault already holding more than TIMEBANK (the sysop
    // lowered it since) keeps what it holds: a settlement never takes banked minutes away.
    const int16_t added = balance < timeBank ? Minus(timeBank, balance) : int16_t{0};
    balance = Plus(balance, added);
    ShowMessage(door,
                IntToText(added) + " Minute(s) Added To Your Account Because Of Vault Limit.");
  }
  SaveCallerRecord(door);
}

// Line 42 of DOOR.SYS, the caller's time credit, takes the settlement's change. When the drop
// file cannot be written at all (a full disk ends the door), the vault is put back as it was
// before the play first, so the vault and the BBS never disagree about the minutes moved.
void WriteTimeCredit(Door& door, int16_t creditChange, int16_t balanceBefore) {
  AddToTimeCredit(door, creditChange);
  int16_t written = 0;
  try {
    written = RewriteDropFile(door);
  } catch (const DoorError&) {
    AddToTimeCredit(door, static_cast<int16_t>(-creditChange));
    if (door.Caller.TimeBalance != balanceBefore) {
      door.Caller.TimeBalance = balanceBefore;
      SaveCallerRecord(door);
    }
    throw;
  }
  if (written == 0) {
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
  int16_t creditChange = amount;
  const int16_t balanceBefore = door.Caller.TimeBalance;
  s.MinutesAtEntry = Plus(s.MinutesAtEntry, amount);
  ReckonMinutesLeft(door);

  // Floor: at least 5 minutes stay with the caller, made up from the Time Vault.
  if (s.MinutesLeft < 5) {
    const int16_t shortfall = Minus(5, s.MinutesLeft);
    s.MinutesAtEntry = Plus(s.MinutesAtEntry, shortfall);
    creditChange = Plus(creditChange, shortfall);
    CheckTime(door);
    ShowMessage(door, "Your Losses Would Give You Less Than 5 Minutes Remaining.");
    if (shortfall <= door.Caller.TimeBalance) {
      door.Caller.TimeBalance = Minus(door.Caller.TimeBalance, shortfall);
      ShowMessage(door, IntToText(shortfall) + " Minute(s) Will Be Deducted From Your Account.");
      SaveCallerRecord(door);
    } else {
      door.Caller.TimeBalance = 0;
      ShowMessage(door, "You Must Quit Now Since Your Account Balance Will Not Cover Your Losses.");
      SaveCallerRecord(door);
      // The play still reaches the BBS, before the key pause in which the caller may hang up.
      WriteTimeCredit(door, creditChange, balanceBefore);
      LogPlay(door, amount, creditChange, balanceBefore);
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
      MoveExcessToVault(door, Minus(s.MinutesLeft, eventLimit), creditChange,
                        "Your Added Time Would Conflict With An Upcoming BBS Event.");
    }
  }

  CheckTime(door);
  if (door.Config.MaxTime < s.MinutesLeft) {
    MoveExcessToVault(door, Minus(s.MinutesLeft, door.Config.MaxTime), creditChange,
                      "Your Added Time Would Put You Over The Maximum Allowable Time.");
  }

  WriteTimeCredit(door, creditChange, balanceBefore);
  LogPlay(door, amount, creditChange, balanceBefore);
}
