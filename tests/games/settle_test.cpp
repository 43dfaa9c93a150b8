// Who may play, and the settlement of one play against the caller's time: the 5-minute floor
// drawn from the Time Vault, the event limit and MAXTIME feeding the vault up to TIMEBANK, and
// line 42 of DOOR.SYS taking the change.
#include "games/settle.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/keys.h"
#include "frame/vaultusers.h"
#include "support/bare.h"
#include "support/fileevents.h"

namespace {

constexpr int kStartCredit = 10;  // line 42 before the settlement

class SettleTest : public ::testing::Test {
 protected:
  SettleTest() {
    Door& d = bare.door;
    d.State.UserName = "JOHN SMITH";
    d.State.BbsDirectory = bare.Dir;
    for (int n = 1; n <= 52; ++n) d.DropFileLines[n] = "LINE " + std::to_string(n);
    d.DropFileLines[42] = std::to_string(kStartCredit);
    d.Config.TimeBank = 120;
    d.Config.MaxTime = 180;
    d.EventsActive = "N";
    // The file differs from the lines in memory, so a rewrite shows.
    bare.Write("DOOR.SYS", "STALE\r\n");
  }

  // Minutes left at the start, and the caller's vault already in VAULTUSR.DAT.
  void Begin(int16_t minutesLeft, int16_t vault) {
    bare.door.State.MinutesAtEntry = minutesLeft;
    bare.door.Caller.TimeBalance = vault;
    SaveCallerRecord(bare.door);
  }

  // An event in `minutes` minutes from the door's clock (10:00).
  void EventIn(int minutes) {
    bare.door.EventsActive = "Y";
    const int at = 10 * 60 + minutes;  // within the day
    const auto two = [](int n) { return std::string(1, char('0' + n / 10)) + char('0' + n % 10); };
    bare.door.EventTable.push_back(EventRecord{"ALL", two(at / 60) + ":" + two(at % 60), "Y"});
  }

  // Runs one settlement; the exit code (-1 when the door goes on).
  int Settle(int16_t amount) {
    return bare.Run([&](Door& d) { SettleWager(d, amount, mustLeave); });
  }

  // The drop file as written with line 42 at the start credit plus `change`.
  static std::string DropWithCredit(int change) {
    std::string bytes;
    for (int n = 1; n <= 52; ++n) {
      bytes += n == 42 ? std::to_string(kStartCredit + change) : "LINE " + std::to_string(n);
      bytes += "\r\n";
    }
    return bytes;
  }

  // The time balance as VAULTUSR.DAT holds it (record 1, bytes 30 and 31).
  int16_t StoredVault() const {
    const std::string file = bare.Read("VAULTUSR.DAT");
    return static_cast<int16_t>(static_cast<uint8_t>(file[30]) | static_cast<uint8_t>(file[31])
                                                                     << 8);
  }

  // The screen's rows from the first, trailing blanks removed, up to the last row with text.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= 23; ++row) {
      std::string text = bare.Row(row);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      rows.push_back(text);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

  int16_t MinutesLeftNow() {
    int16_t left = 0;
    bare.Run([&](Door& d) {
      CheckTime(d);
      left = d.State.MinutesLeft;
    });
    return left;
  }

  rig::BareDoor bare;
  int16_t mustLeave = 0;
};

TEST_F(SettleTest, SixMinutesLeftMayPlay) {
  Begin(6, 0);
  int16_t result = -1;
  EXPECT_EQ(bare.Run([&](Door& d) { result = CheckPlayTime(d); }), -1);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(SettleTest, FiveMinutesLeftIsToldAndWaitsForAKey) {
  Begin(5, 0);
  bare.door.State.Graphics = 1;
  bare.Keys(" ");
  int16_t result = -1;
  EXPECT_EQ(bare.Run([&](Door& d) { result = CheckPlayTime(d); }), -1);
  EXPECT_EQ(result, 1);
  const std::vector<std::string> expected = {
      "", "You Must Have More Than 5 Minutes Remaining In Order To Play..."};
  EXPECT_EQ(Rows(), expected);
  EXPECT_EQ(bare.Machine.video.At(1, 0).Attr, 0x0D);  // bright magenta
  EXPECT_TRUE(bare.Platform.Script.empty()) << "the key pause took the key";
}

struct SettleCase {
  const char* Name;
  int16_t MinutesLeft;
  int16_t Amount;
  int16_t Vault;
  int EventInMinutes;  // 0: the BBS observes no events
  int16_t MaxTime;
  // Afterwards:
  int16_t MinutesLeftAfter;
  int16_t VaultAfter;
  int CreditChange;
  int16_t MustLeave;
  std::vector<std::string> Messages;
};

void PrintTo(const SettleCase& c, std::ostream* os) {
  *os << c.Name;
}

const SettleCase kCases[] = {
    {"LossLeavingExactlyFiveTriggersNothing", 10, -5, 10, 0, 180, 5, 10, -5, 0, {}},
    {"LossOfEightLeavingThreeDrawsTwoFromTheVault",
     11,
     -8,
     10,
     0,
     180,
     5,
     8,
     -6,
     0,
     {"Your Losses Would Give You Less Than 5 Minutes Remaining.",
      "2 Minute(s) Will Be Deducted From Your Account."}},
    {"AVaultOfExactlyTheShortfallCoversIt",
     10,
     -7,
     2,
     0,
     180,
     5,
     0,
     -5,
     0,
     {"Your Losses Would Give You Less Than 5 Minutes Remaining.",
      "2 Minute(s) Will Be Deducted From Your Account."}},
    {"LossTheVaultCannotCoverEmptiesItAndEndsTheGame",
     11,
     -8,
     1,
     0,
     180,
     5,
     0,
     -6,
     1,
     {"Your Losses Would Give You Less Than 5 Minutes Remaining.",
      "You Must Quit Now Since Your Account Balance Will Not Cover Your Losses."}},
    {"LossOfAllTheMinutesLeftStillReachesTheFloor",
     10,
     -10,
     20,
     0,
     180,
     5,
     15,
     -5,
     0,
     {"Your Losses Would Give You Less Than 5 Minutes Remaining.",
      "5 Minute(s) Will Be Deducted From Your Account."}},
    {"LossBeyondTheMinutesLeftStillReachesTheFloor",
     10,
     -20,
     20,
     0,
     180,
     5,
     5,
     -5,
     0,
     {"Your Losses Would Give You Less Than 5 Minutes Remaining.",
      "15 Minute(s) Will Be Deducted From Your Account."}},
    {"LossBeyondTheMinutesLeftThatTheVaultCannotCover",
     10,
     -20,
     3,
     0,
     180,
     5,
     0,
     -5,
     1,
     {"Your Losses Would Give You Less Than 5 Minutes Remaining.",
      "You Must Quit Now Since Your Account Balance Will Not Cover Your Losses."}},
    {"WinPastTheEventLimitGoesToTheVault",
     50,
     20,
     0,
     65,
     180,
     60,
     10,
     10,
     0,
     {"Your Added Time Would Conflict With An Upcoming BBS Event.",
      "10 Minute(s) Added To Your Account."}},
    {"WithoutEventsTheEventLimitIsSkipped", 50, 20, 0, 0, 180, 70, 0, 20, 0, {}},
    {"WinPastMaxTimeGoesToTheVault",
     50,
     20,
     5,
     0,
     62,
     62,
     13,
     12,
     0,
     {"Your Added Time Would Put You Over The Maximum Allowable Time.",
      "8 Minute(s) Added To Your Account."}},
    {"ExcessThatExactlyFillsTheVault",
     50,
     20,
     110,
     65,
     180,
     60,
     120,
     10,
     0,
     {"Your Added Time Would Conflict With An Upcoming BBS Event.",
      "10 Minute(s) Added To Your Account."}},
    {"ExcessBeyondTheVaultLimitIsLostPastTimeBank",
     50,
     20,
     117,
     65,
     180,
     60,
     120,
     10,
     0,
     {"Your Added Time Would Conflict With An Upcoming BBS Event.",
      "3 Minute(s) Added To Your Account Because Of Vault Limit."}},
    {"AVaultAboveTimeBankKeepsItsMinutes",
     50,
     20,
     130,
     65,
     180,
     60,
     130,
     10,
     0,
     {"Your Added Time Would Conflict With An Upcoming BBS Event.",
      "0 Minute(s) Added To Your Account Because Of Vault Limit."}},
    {"NothingWonStillMovesTimePastMaxTime",
     70,
     0,
     0,
     0,
     60,
     60,
     10,
     -10,
     0,
     {"Your Added Time Would Put You Over The Maximum Allowable Time.",
      "10 Minute(s) Added To Your Account."}},
    {"NothingWonNothingCutStillRewritesDoorSys", 30, 0, 4, 0, 180, 30, 4, 0, 0, {}},
    {"BothLimitsCutOneSettlement",
     50,
     20,
     0,
     65,
     55,
     55,
     15,
     5,
     0,
     {"Your Added Time Would Conflict With An Upcoming BBS Event.",
      "10 Minute(s) Added To Your Account.",
      "Your Added Time Would Put You Over The Maximum Allowable Time.",
      "5 Minute(s) Added To Your Account."}},
};

class SettleCaseTest : public SettleTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(SettleCaseTest, MinutesVaultAndDropFile) {
  const SettleCase& c = GetParam();
  Begin(c.MinutesLeft, c.Vault);
  bare.door.Config.MaxTime = c.MaxTime;
  if (c.EventInMinutes > 0) EventIn(c.EventInMinutes);
  if (c.MustLeave == 1) bare.Keys(" ");

  EXPECT_EQ(Settle(c.Amount), -1) << "the call goes on";

  EXPECT_EQ(mustLeave, c.MustLeave);
  EXPECT_EQ(MinutesLeftNow(), c.MinutesLeftAfter);
  EXPECT_EQ(bare.door.Caller.TimeBalance, c.VaultAfter);
  EXPECT_EQ(StoredVault(), c.VaultAfter);
  EXPECT_EQ(bare.door.DropFileLines[42], std::to_string(kStartCredit + c.CreditChange));
  EXPECT_EQ(bare.Read("DOOR.SYS"), DropWithCredit(c.CreditChange));
  std::vector<std::string> rows = Rows();
  EXPECT_EQ(rows, c.Messages);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettleCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SettleTest, MissingDropFileIsReportedAndTheChangeKept) {
  Begin(30, 0);
  bare.Machine.dos.Remove(bare.Dir + "/DOOR.SYS");
  bare.Keys(" ");
  EXPECT_EQ(Settle(-3), -1);
  EXPECT_EQ(mustLeave, 0);
  EXPECT_EQ(bare.door.DropFileLines[42], std::to_string(kStartCredit - 3));
  EXPECT_EQ(bare.door.State.MinutesAtEntry, 27);
  const std::vector<std::string> expected = {"", "Error : Cannot Write DOOR.SYS File..."};
  EXPECT_EQ(Rows(), expected);
  EXPECT_TRUE(bare.Platform.Script.empty()) << "the key pause took the key";
}

// A disk too full for a new DOOR.SYS: the door ends in the fatal report (the caller's BBS keeps
// the old credit), and the minutes the play moved into the vault go back out of it.
TEST_F(SettleTest, ADropFileThatCannotBeWrittenPutsTheVaultBack) {
  Begin(50, 0);
  EventIn(65);  // a win of 20 over the event limit of 60 moves 10 minutes into the vault
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit room = saved;
  room.rlim_cur = 100;  // the 44-byte user file, not the drop file
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &room), 0);
  int code = 0;
  try {
    SettleWager(bare.door, 20, mustLeave);
  } catch (const DoorError& error) {
    code = error.Code;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedSignal);
  EXPECT_EQ(code, 61);
  EXPECT_EQ(StoredVault(), 0);
  EXPECT_EQ(bare.door.Caller.TimeBalance, 0);
  EXPECT_EQ(bare.Read("DOOR.SYS"), "STALE\r\n");
  EXPECT_EQ(bare.door.DropFileLines[42], std::to_string(kStartCredit));
}

// The new DOOR.SYS is on the disk beside the old one before the intent record and the vault
// record are written, once for the whole play however many limits moved minutes; it takes the
// old one's name, and then the intent record goes.
TEST_F(SettleTest, TheDropFileAndTheVaultAreWrittenTogether) {
  struct Case {
    const char* Name;
    int16_t MinutesLeft, Amount, Vault;
    int EventInMinutes;
    int16_t MaxTime;
  };
  for (const Case& c :
       {Case{"floor", 11, -8, 10, 0, 180}, Case{"both limits", 50, 20, 0, 65, 55}}) {
    SCOPED_TRACE(c.Name);
    Begin(c.MinutesLeft, c.Vault);
    bare.door.Config.MaxTime = c.MaxTime;
    bare.door.EventTable.clear();
    if (c.EventInMinutes > 0) EventIn(c.EventInMinutes);
    rig::FileEvents events(bare.Dir);
    EXPECT_EQ(Settle(c.Amount), -1);
    const std::vector<std::string> expected = {"MODIFY DOOR.SYS.kw",   "CLOSE_WRITE DOOR.SYS.kw",
                                               "MODIFY INTENT.0",      "MODIFY VAULTUSR.DAT",
                                               "MOVED_TO DOOR.SYS",    "DELETE INTENT.0",
                                               "CLOSE_WRITE INTENT.0", "CLOSE_WRITE VAULTUSR.DAT"};
    EXPECT_EQ(events.TakeWrites(), expected);
  }
}

// A call that ends within the settlement (here MAXTIME 0 takes the caller's last minute after
// the floor drew on the vault) still writes the play as far as it is settled to both files:
// the floor's 2 minutes out of the vault, the 5 above MAXTIME into it, line 42 by the loss of 8
// less both.
TEST_F(SettleTest, ACallThatEndsWithinTheSettlementWritesItToBothFiles) {
  Begin(11, 10);
  bare.door.Config.MaxTime = 0;
  EXPECT_EQ(Settle(-8), 0);
  EXPECT_EQ(StoredVault(), 13);
  EXPECT_EQ(bare.Read("DOOR.SYS"), DropWithCredit(-11));
}

TEST_F(SettleTest, EventLimitAlsoLowersMaxTimeForTheRestOfTheCall) {
  Begin(30, 0);
  EventIn(45);
  EXPECT_EQ(Settle(1), -1);
  EXPECT_EQ(bare.door.Config.MaxTime, 40);
  EXPECT_EQ(MinutesLeftNow(), 31);
}

}  // namespace
