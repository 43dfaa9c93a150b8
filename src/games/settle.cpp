#include "games/settle.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "door/keys.h"
#include "door/log.h"
#include "door/number.h"
#include "door/terminal.h"
#include "frame/commit.h"
#include "frame/hostfiles.h"
#include "frame/prompt.h"

namespace {

// One play's settlement, reckoned whole before any of it is shown or written: what line 42
// and the Time Vault's balance take, and what the caller is shown on the way. Its steps are
// the messages and, between them, the time checks (each at the minute base of that moment),
// which can give the five-minute warning.
struct Settlement {
  int16_t Amount = 0;
  int16_t MinuteBase = 0;  // MinutesAtEntry as the play moves it
  int16_t CreditChange = 0;
  int16_t VaultBefore = 0;
  int16_t Balance = 0;
  bool MustLeave = false;

  struct Step {
    std::optional<int16_t> TimeCheckAt;  // a time check at this minute base, or
    std::string Message;                 // a message
  };
  std::vector<Step> Steps;

  // The minutes left at the minute base now, with a time check among the steps.
  int16_t CheckTime(Door& door) {
    Steps.push_back({MinuteBase, {}});
    return MinutesLeftAt(door, MinuteBase);
  }
  void Say(std::string text) { Steps.push_back({std::nullopt, std::move(text)}); }
};

// Takes minutes above a limit off the caller's time and puts them into the Time Vault, as far
// as the vault holds them.
void MoveExcessToVault(Door& door, Settlement& play, int16_t excess, std::string_view reason) {
  const int16_t timeBank = door.Config.TimeBank;
  play.MinuteBase = Minus(play.MinuteBase, excess);
  play.CreditChange = Minus(play.CreditChange, excess);
  // The vault takes what it has room for; the rest of the excess is lost, and the caller is
  // told what actually went in. A vault already holding more than TIMEBANK (the sysop lowered
  // it since) keeps what it holds: a settlement never takes banked minutes away.
  const bool fits = static_cast<int32_t>(excess) + play.Balance <= timeBank;
  int16_t added = excess;
  if (!fits) added = play.Balance < timeBank ? Minus(timeBank, play.Balance) : int16_t{0};
  play.Balance = Plus(play.Balance, added);
  play.CheckTime(door);
  play.Say(std::string(reason));
  if (fits) {
    play.Say(IntToText(excess) + " Minute(s) Added To Your Account.");
  } else {
    play.Say(IntToText(added) + " Minute(s) Added To Your Account Because Of Vault Limit.");
  }
}

Settlement ReckonSettlement(Door& door, int16_t amount) {
  Settlement play;
  play.Amount = amount;
  play.MinuteBase = Plus(door.State.MinutesAtEntry, amount);
  play.CreditChange = amount;
  play.VaultBefore = play.Balance = door.Caller.TimeBalance;
  // A loss that takes the caller to 0 minutes or below still reaches the floor, which makes it
  // up from the vault, and DOOR.SYS: the call is not ended before the play is settled.
  int16_t minutesLeft = MinutesLeftAt(door, play.MinuteBase);

  // Floor: at least 5 minutes stay with the caller, made up from the Time Vault.
  if (minutesLeft < 5) {
    const int16_t shortfall = Minus(5, minutesLeft);
    play.MinuteBase = Plus(play.MinuteBase, shortfall);
    play.CreditChange = Plus(play.CreditChange, shortfall);
    const bool covered = shortfall <= play.Balance;
    play.Balance = covered ? Minus(play.Balance, shortfall) : int16_t{0};
    play.CheckTime(door);
    play.Say("Your Losses Would Give You Less Than 5 Minutes Remaining.");
    if (!covered) {
      play.Say("You Must Quit Now Since Your Account Balance Will Not Cover Your Losses.");
      play.MustLeave = true;
      return play;
    }
    play.Say(IntToText(shortfall) + " Minute(s) Will Be Deducted From Your Account.");
  }

  if (door.EventsActive == "Y") {
    const int16_t eventLimit = NextEventLimit(door);
    minutesLeft = play.CheckTime(door);
    if (eventLimit < minutesLeft) {
      MoveExcessToVault(door, play, Minus(minutesLeft, eventLimit),
                        "Your Added Time Would Conflict With An Upcoming BBS Event.");
    }
  }

  minutesLeft = play.CheckTime(door);
  if (door.Config.MaxTime < minutesLeft) {
    MoveExcessToVault(door, play, Minus(minutesLeft, door.Config.MaxTime),
                      "Your Added Time Would Put You Over The Maximum Allowable Time.");
  }
  return play;
}

// Line 42 of DOOR.SYS, the caller's time credit, and the Time Vault take the settlement,
// written together (the minute base with them), and the log takes its line.
CreditCommit CommitSettlement(Door& door, const Settlement& play) {
  const CreditCommit commit = CommitTimeCredit(
      door, play.CreditChange, Minus(play.Balance, play.VaultBefore), NoRecord::Make);
  if (commit != CreditCommit::RecordRefused) {
    ReckonMinutesLeft(door);
    LogPlay(door, play.Amount, play.CreditChange, play.VaultBefore);
  }
  return commit;
}

// The time check of a step, at the minute base the play had reached at that step.
void CheckTimeAt(Door& door, int16_t minuteBase) {
  DoorState& s = door.State;
  const int16_t settled = s.MinutesAtEntry;
  s.MinutesAtEntry = minuteBase;
  try {
    CheckTime(door);
  } catch (...) {
    s.MinutesAtEntry = settled;
    throw;
  }
  s.MinutesAtEntry = settled;
}

void ReportFailure(Door& door, std::string_view text) {
  LogFailure(door, text);
  NewLines(door, 1);
  ShowMessage(door, text);
  NewLines(door, 1);
  PressAnyKey(door);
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
  const Settlement play = ReckonSettlement(door, amount);
  // Written before any of it is shown: a call that ends while the caller reads it has its play
  // settled all the same.
  const CreditCommit commit = CommitSettlement(door, play);
  if (commit == CreditCommit::RecordRefused) {
    ReportFailure(door, "Error : Cannot Write To Keepwell User File...");
    return;
  }
  for (const Settlement::Step& step : play.Steps) {
    if (step.TimeCheckAt) {
      CheckTimeAt(door, *step.TimeCheckAt);
    } else {
      ShowMessage(door, step.Message);
    }
  }
  if (commit == CreditCommit::DropFileMissing) {
    ReportFailure(door, "Error : Cannot Write DOOR.SYS File...");
  }
  if (play.MustLeave) {
    ClearToEol(door);
    NewLines(door, 1);
    PressAnyKey(door);
    mustLeave = 1;
  }
}

void SettleUnseen(Door& door, int16_t amount) {
  CommitSettlement(door, ReckonSettlement(door, amount));
}
