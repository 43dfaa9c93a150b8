// The Time Vault for a remote ANSI caller: the limits on the panel, the bytes of each exchange,
// DOOR.SYS and VAULTUSR.DAT afterwards, the failures, and the vault balance plus line 42 kept
// equal over any sequence of transactions.
#include "vaults/timevault.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "door/number.h"
#include "support/fileevents.h"
#include "support/rig.h"
#include "vaults/vault_fixture.h"

namespace {

using namespace vault_test;

// Tests queue answers and mid-call actions first and then call RunVault, which writes fresh files
// and plays the queue. Replies[n] holds what was sent before answer n, counted from 0, and one
// more entry holds what followed the last answer.
class TimeVaultTest : public VaultTest {
 protected:
  int RunVault() { return Run(RunTimeVault); }
  std::string Drop() const { return bare.Read("DOOR.SYS"); }
  static std::vector<std::string> PanelOf(int onDeposit, int current, int deposit, int withdrawal) {
    return PanelRows("Time", onDeposit, current, deposit, withdrawal);
  }
};

// One set of settings with the limits the panel must show. The deposit limit is the smaller of
// TimeBank less Balance and MinutesLeft less 5; the withdrawal limit is the smaller of Balance and
// MaxTime less MinutesLeft; neither goes below 0. The first row gives min(60 - 50, 100 - 5) = 10
// and min(50, 120 - 100) = 20.
struct LimitCase {
  const char* Name;
  int16_t TimeBank;
  int16_t MaxTime;
  int16_t Balance;
  int16_t MinutesLeft;
  int Deposit;
  int Withdrawal;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure, not
// the bytes of the struct.
void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.Name;
}

// Rows where a difference turns negative must show 0: with 130 minutes left, 120 - 130 gives no
// withdrawal; with 3 left, 3 - 5 gives no deposit; a TimeBank of 40 under a balance of 50 gives no
// deposit either.
const LimitCase kLimits[] = {
    {"TimeBankCapsTheDeposit", 60, 120, 50, 100, 10, 20},
    {"FiveMinutesStayWithTheCaller", 60, 120, 10, 12, 7, 10},
    {"BalanceCapsTheWithdrawal", 60, 120, 15, 100, 45, 15},
    {"AboveMaxTimeNothingToWithdraw", 60, 120, 50, 130, 10, 0},
    {"FiveMinutesLeftNothingToDeposit", 60, 120, 50, 5, 0, 50},
    {"FullVaultNothingToDeposit", 60, 120, 60, 100, 0, 20},
    {"UnderFiveMinutesLeftNothingToDeposit", 60, 120, 50, 3, 0, 50},
    {"VaultAboveALoweredTimeBankNothingToDeposit", 40, 120, 50, 100, 0, 20},
};

class TimeVaultLimitTest : public TimeVaultTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TimeVaultLimitTest, PanelShowsTheLimitsAndEnterLeaves) {
  const LimitCase& c = GetParam();
  door.Config.TimeBank = c.TimeBank;
  door.Config.MaxTime = c.MaxTime;
  Start.Time = c.Balance;
  door.State.MinutesAtEntry = c.MinutesLeft;
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Panel(0), PanelOf(c.Balance, c.MinutesLeft, c.Deposit, c.Withdrawal));
  const std::string prompt = "\x1b[22;1H" + CommandPrompt(c.MinutesLeft, "TimeVault ") + kWhite;
  // The prompt has to be the last thing sent before the first answer, so it is compared with the
  // tail of the reply. The size is asserted first because the unsigned subtraction below would
  // wrap on a shorter reply.
  ASSERT_GE(Replies[0].size(), prompt.size());
  EXPECT_EQ(Replies[0].substr(Replies[0].size() - prompt.size()), prompt);
  EXPECT_EQ(Replies[1], "\r\n");
  EXPECT_EQ(Drop(), DropFile("-3"));
}

// The case name becomes the end of the test name, so the names in the table must be unique and
// made of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Limits, TimeVaultLimitTest, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TimeVaultTest, DepositAndWithdrawalMoveLineFortyTwoAndTheBalance) {
  Start.Time = 50;
  door.State.MinutesAtEntry = 100;
  std::string dropAfterDeposit;
  std::string vaultAfterDeposit;
  Answer("D\r");
  Answer("10\r");
  // Queued between the amount and the key press, so it reads both files while the message still
  // waits. That shows the deposit is on disk before the caller goes on.
  During([&](Door&) {
    dropAfterDeposit = Drop();
    vaultAfterDeposit = Vault();
  });
  Answer(" ");
  Answer("W\r");
  Answer("4\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);

  EXPECT_EQ(Replies[1], "D\r\n\r\n" + kMagenta + "Maximum Deposit Is 10 Minutes\r\n\r\n" +
                            AmountPrompt(100, "TimeVault ", "Deposit Minutes", "10") + kWhite);
  EXPECT_EQ(Replies[2], "10\r\n" + Message("10 Minute(s) Deposited..."));
  EXPECT_EQ(dropAfterDeposit, DropFile("-13"));
  EXPECT_EQ(vaultAfterDeposit, VaultFile({60, 0, 0}, 3));
  EXPECT_EQ(Replies[3].substr(0, kKeyTaken.size() + 4), kKeyTaken + "\x1b[2J");
  // The limits are reckoned again after the deposit: a balance of 60 fills the vault, and 120 - 90
  // leaves 30 to withdraw. After the withdrawal of 4 they become 60 - 56 = 4 and 120 - 94 = 26.
  EXPECT_EQ(Panel(3), PanelOf(60, 90, 0, 30));
  EXPECT_EQ(Replies[4], "W\r\n\r\n" + kMagenta +
                            "You May Withdraw A Maximum Of 30 Minutes.\r\n\r\n" +
                            AmountPrompt(90, "TimeVault ", "Withdraw Minutes", "30") + kWhite);
  EXPECT_EQ(Replies[5], "4\r\n" + Message("4 Minute(s) Withdrawn..."));
  EXPECT_EQ(Panel(6), PanelOf(56, 94, 4, 26));
  EXPECT_EQ(Replies[7], "\r\n");

  EXPECT_EQ(Drop(), DropFile("-9"));
  EXPECT_EQ(Vault(), VaultFile({56, 0, 0}, 3));
  EXPECT_EQ(door.State.MinutesAtEntry, 94);
}

TEST_F(TimeVaultTest, PlainCallerGetsTheSameTextWithoutColour) {
  door.State.Graphics = 0;
  Start.Time = 50;
  door.State.MinutesAtEntry = 100;
  Answer("D\r");
  Answer("10\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[1],
            "D\r\n\r\nMaximum Deposit Is 10 Minutes\r\n\r\n"
            "[100 mins] TimeVault Deposit Minutes [1-10] [Enter] = Quit : ");
  EXPECT_EQ(Replies[2], "10\r\n\r\n10 Minute(s) Deposited...\r\n\r\nPress [Any Key] To Continue ");
  std::string erase;
  // "Press [Any Key] To Continue " is 28 characters long, and without ANSI each is wiped by
  // backspace, space, backspace. The form feed checked after them stands where the ANSI caller
  // gets the clear-screen sequence.
  for (int i = 0; i < 28; ++i) erase += "\b \b";
  EXPECT_EQ(Replies[3].substr(0, erase.size() + 1), erase + "\x0c");
  EXPECT_EQ(Drop(), DropFile("-13"));
}

struct RefusalCase {
  const char* Name;
  int16_t Balance;
  int16_t MinutesLeft;
  const char* Command;
  const char* Text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.Name;
}

// With the fixture's TimeBank of 60 and MaxTime of 120, the limit for the command in each of the
// first four rows is 0: 5 - 5, 60 - 60, a balance of 0, and 120 - 120. The last row has room both
// ways and fails on its letter alone.
const RefusalCase kRefusals[] = {
    {"FiveMinutesLeftCannotDeposit", 0, 5, "D", "You Cannot Deposit Minutes At This Time..."},
    {"FullVaultCannotDeposit", 60, 100, "D", "You Cannot Deposit Minutes At This Time..."},
    {"EmptyVaultCannotWithdraw", 0, 100, "W", "You Cannot Withdraw Minutes At This Time..."},
    {"AtMaxTimeCannotWithdraw", 50, 120, "W", "You Cannot Withdraw Minutes At This Time..."},
    {"OtherCommand", 50, 100, "X", "Invalid Command..."},
};

class TimeVaultRefusalTest : public TimeVaultTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

// A refusal costs the caller one key press and then brings the command prompt back, so the reply
// after the key must end with that prompt and the minutes in it must be unchanged.
TEST_P(TimeVaultRefusalTest, MessageThenThePanelAgainWithNothingWritten) {
  const RefusalCase& c = GetParam();
  Start.Time = c.Balance;
  door.State.MinutesAtEntry = c.MinutesLeft;
  Answer(std::string(c.Command) + "\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[1], std::string(c.Command) + "\r\n" + Message(c.Text));
  const std::string prompt = CommandPrompt(c.MinutesLeft, "TimeVault ") + kWhite;
  EXPECT_EQ(Replies[2].substr(Replies[2].size() - prompt.size()), prompt);
  EXPECT_EQ(Drop(), DropFile("-3"));
  EXPECT_EQ(Vault(), VaultFile(Start, 3));
}

INSTANTIATE_TEST_SUITE_P(Refusals, TimeVaultRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.Name); });

// Typed is what the caller sends and Echoed is what the field lets through; the two differ when
// the field is full before the typing ends.
struct AmountCase {
  const char* Name;
  int16_t TimeBank;
  int16_t MinutesLeft;
  const char* Typed;
  const char* Echoed;
  const char* Text;
};

void PrintTo(const AmountCase& c, std::ostream* os) {
  *os << c.Name;
}

// The field is as long as the maximum has digits. A TimeBank of 9 gives one character, so "95" is
// taken as 9. With 20010 minutes left the maximum is 20005, so five characters fit; 99999 then
// gets through the field but not into 16 bits and is refused.
const AmountCase kAmounts[] = {
    {"MaximumNineTakesOneCharacter", 9, 60, "95", "9", "9 Minute(s) Deposited..."},
    {"ZeroIsInvalid", 9, 60, "0", "0", "Invalid Amount..."},
    {"MaximumTenTakesTwo", 10, 60, "105", "10", "10 Minute(s) Deposited..."},
    {"MaximumOneTwentyTakesThree", 120, 200, "1209", "120", "120 Minute(s) Deposited..."},
    {"AboveTheMaximum", 120, 200, "121", "121", "Invalid Amount..."},
    {"NotANumber", 60, 60, "X", "X", "Invalid Amount..."},
    {"Negative", 60, 60, "-5", "-5", "Invalid Amount..."},
    {"FiveDigitMaximum", 32767, 20010, "123456", "12345", "12345 Minute(s) Deposited..."},
    {"BeyondSixteenBits", 32767, 20010, "999999", "99999", "Invalid Amount..."},
};

class TimeVaultAmountTest : public TimeVaultTest,
                            public ::testing::WithParamInterface<AmountCase> {};

TEST_P(TimeVaultAmountTest, FieldLengthFollowsTheMaximum) {
  const AmountCase& c = GetParam();
  door.Config.TimeBank = c.TimeBank;
  // Keeps MaxTime above the largest MinutesLeft in the table, 20010.
  door.Config.MaxTime = 32000;
  door.State.MinutesAtEntry = c.MinutesLeft;
  Answer("D\r");
  Answer(std::string(c.Typed) + "\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[2], std::string(c.Echoed) + "\r\n" + Message(c.Text));
  const bool deposited = std::string(c.Text).find("Deposited") != std::string::npos;
  const int16_t amount = deposited ? ReadInt16(c.Echoed) : 0;
  EXPECT_EQ(Drop(), DropFile(std::to_string(-3 - amount)));
  EXPECT_EQ(Vault(), VaultFile({amount, 0, 0}, 3));
}

INSTANTIATE_TEST_SUITE_P(Amounts, TimeVaultAmountTest, ::testing::ValuesIn(kAmounts),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TimeVaultTest, EnterAtEitherAmountPromptLeavesAtOnce) {
  for (const char* command : {"D", "W"}) {
    SCOPED_TRACE(command);
    // A balance of 30 with 60 minutes left allows both a deposit and a withdrawal, so either
    // command gets as far as its amount prompt. Each pass through the loop starts from files that
    // Run writes anew.
    Start.Time = 30;
    Answer(std::string(command) + "\r");
    Answer("\r");
    EXPECT_EQ(RunVault(), -1);
    // Three replies mean nothing waited again after the Enter: the caller is not taken back to the
    // command prompt.
    ASSERT_EQ(Replies.size(), 3u);
    EXPECT_EQ(Replies[2], "\r\n");
    EXPECT_EQ(Drop(), DropFile("-3"));
  }
}

TEST_F(TimeVaultTest, MissingUserFileLeavesTheVault) {
  for (const char* command : {"D", "W"}) {
    SCOPED_TRACE(command);
    Start.Time = 30;
    // The file has to go from within the script, because Run writes VAULTUSR.DAT just before the
    // vault starts and would undo an earlier removal.
    During([this](Door&) { unlink((bare.Dir + "/VAULTUSR.DAT").c_str()); });
    Answer(std::string(command) + "\r");
    Answer(" ");
    EXPECT_EQ(RunVault(), -1);
    EXPECT_EQ(Replies[1],
              std::string(command) + "\r\n" + Message("Error : Cannot Find Keepwell User File..."));
    EXPECT_EQ(Replies[2], kKeyTaken);
    EXPECT_EQ(Drop(), DropFile("-3"));
    // The failed command must not create an empty user file in place of the missing one.
    EXPECT_EQ(access((bare.Dir + "/VAULTUSR.DAT").c_str(), F_OK), -1);
  }
}

TEST_F(TimeVaultTest, CallerWithoutAValidRecordChangesNothing) {
  Start.Time = 30;
  // The file is cut back to the other caller's record while the caller types the amount.
  Answer("D\r");
  // A record is 44 bytes long, so this leaves the first one whole and removes the caller's. It
  // happens after the maximum was shown, so the failure is met when the amount is entered, not at
  // the command.
  During([this](Door&) { truncate((bare.Dir + "/VAULTUSR.DAT").c_str(), 44); });
  Answer("5\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[2], "5\r\n" + Message("Error : Cannot Write To Keepwell User File..."));
  EXPECT_EQ(Vault(), VaultFile(Start, 3).substr(0, 44));
  EXPECT_EQ(Drop(), DropFile("-3"));
  // The minutes in memory must stay at the fixture's 60 too, or the caller would lose time that no
  // file holds.
  EXPECT_EQ(door.State.MinutesAtEntry, 60);
}

TEST_F(TimeVaultTest, DropFileDeletedMidCallKeepsTheChangeForTheNextRewrite) {
  Start.Time = 50;
  door.State.MinutesAtEntry = 100;
  Answer("D\r");
  During([this](Door&) { unlink((bare.Dir + "/DOOR.SYS").c_str()); });
  Answer("10\r");
  bool dropMissing = false;
  std::string vaultAfterDeposit;
  During([&](Door&) {
    dropMissing = access((bare.Dir + "/DOOR.SYS").c_str(), F_OK) != 0;
    vaultAfterDeposit = Vault();
    // The file comes back with the old -3. The withdrawal must still end at -3 - 10 + 4 = -9,
    // which proves that the rewrite builds on the line kept in memory; building on the file would
    // give 1.
    bare.Write("DOOR.SYS", DropFile("-3"));
  });
  Answer(" ");
  Answer("W\r");
  Answer("4\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[2], "10\r\n" + Message("Error : Cannot Write DOOR.SYS File..."));
  EXPECT_TRUE(dropMissing);
  EXPECT_EQ(vaultAfterDeposit, VaultFile({60, 0, 0}, 3));
  EXPECT_EQ(Replies[5], "4\r\n" + Message("4 Minute(s) Withdrawn..."));
  EXPECT_EQ(Drop(), DropFile("-9"));
  EXPECT_EQ(Vault(), VaultFile({56, 0, 0}, 3));
}

TEST_F(TimeVaultTest, NextEventLowersMaxTimeBeforeTheWithdrawal) {
  door.EventsActive = "Y";
  door.EventTable.push_back(EventRecord{"ALL", "10:30", "Y"});
  Start.Time = 50;
  door.State.MinutesAtEntry = 20;
  Answer("W\r");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Panel(0), PanelOf(50, 20, 10, 5));
  // The event lowers MaxTime in the door's own configuration from 120 to 25. The withdrawal limit
  // is then 25 - 20 = 5, where 120 would have allowed the whole balance of 50.
  EXPECT_EQ(door.Config.MaxTime, 25);
  EXPECT_EQ(Replies[1], "W\r\n\r\n" + kMagenta +
                            "You May Withdraw A Maximum Of 5 Minutes.\r\n\r\n" +
                            AmountPrompt(20, "TimeVault ", "Withdraw Minutes", "5") + kWhite);
}

// The event comes closer while the caller sits at the prompt: the withdrawal reckons its
// limit afresh (MAXTIME 25 at the panel, 22 three minutes later, with 17 minutes left).
TEST_F(TimeVaultTest, MinutesPassingAtThePromptBringTheEventCloserForTheWithdrawal) {
  door.EventsActive = "Y";
  door.EventTable.push_back(EventRecord{"ALL", "10:30", "Y"});
  Start.Time = 50;
  door.State.MinutesAtEntry = 20;
  // Queued ahead of the first answer, so the time passes after the panel was drawn with 20 minutes
  // and before the command is handled with 17.
  bare.Seconds(180);
  Answer("W\r");
  // The 6 tells a fresh limit from a stale one: 22 - 17 = 5 refuses it, while the panel's MaxTime
  // of 25 would give 25 - 17 = 8 and accept it.
  Answer("6\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Panel(0), PanelOf(50, 20, 10, 5));
  EXPECT_EQ(door.Config.MaxTime, 22);
  EXPECT_EQ(Replies[1], "W\r\n\r\n" + kMagenta +
                            "You May Withdraw A Maximum Of 5 Minutes.\r\n\r\n" +
                            AmountPrompt(17, "TimeVault ", "Withdraw Minutes", "5") + kWhite);
  EXPECT_EQ(Replies[2], "6\r\n" + Message("Invalid Amount..."));
  EXPECT_EQ(Vault(), VaultFile({50, 0, 0}, 3));
}

TEST_F(TimeVaultTest, DepositThatUsesUpTheTimeStillReachesDoorSys) {
  door.State.MinutesAtEntry = 12;  // a maximum deposit of 7
  Answer("D\r");
  // The caller keeps the amount field open for 400 seconds, pressing a key now and then.
  bare.Seconds(200);
  // Backspace in an empty field adds nothing, so the 7 still fits the one character that a maximum
  // of 7 allows.
  Answer("\b");
  bare.Seconds(200);
  Answer("7\r");
  // 400 seconds are 6 minutes 40, so about 5 of the 12 minutes remain when 7 are deposited. The
  // call ends there with 0, where a vault left in the ordinary way gives -1, and both files must
  // already hold the deposit.
  EXPECT_EQ(RunVault(), 0);
  EXPECT_NE(Replies.back().find("Your Time Has Expired..."), std::string::npos);
  EXPECT_EQ(Vault(), VaultFile({7, 0, 0}, 3));
  EXPECT_EQ(Drop(), DropFile("-10"));
}

// The new DOOR.SYS is written, synced and closed beside the old one, then the intent record,
// then the vault record; the new DOOR.SYS takes the old one's name, and the intent record goes.
// A door killed anywhere between them leaves the record, which the next start finishes.
TEST_F(TimeVaultTest, TheIntentRecordComesBeforeTheVaultRecordAndGoesOnceTheDropFileIsInPlace) {
  for (const auto& [command, amount] : {std::pair{"D", "10"}, std::pair{"W", "4"}}) {
    SCOPED_TRACE(command);
    Start.Time = 50;
    // Set again in each pass, since the transaction of the first pass changed it.
    door.State.MinutesAtEntry = 100;
    std::unique_ptr<rig::FileEvents> events;
    std::vector<std::string> writes;
    Answer(std::string(command) + "\r");
    // The watch starts at the amount prompt so that the files Run writes do not show up in it. It
    // is read at the next wait, before anything that leaving the vault might do.
    During([&](Door&) { events = std::make_unique<rig::FileEvents>(bare.Dir); });
    Answer(std::string(amount) + "\r");
    During([&](Door&) { writes = events->TakeWrites(); });
    Answer(" ");
    Answer("\r");
    EXPECT_EQ(RunVault(), -1);
    // The intent record is deleted while it is still open, so its close comes after its removal.
    // VAULTUSR.DAT is closed last, which keeps it open until DOOR.SYS is in place.
    const std::vector<std::string> expected = {"MODIFY DOOR.SYS.kw",   "CLOSE_WRITE DOOR.SYS.kw",
                                               "MODIFY INTENT.1",      "MODIFY VAULTUSR.DAT",
                                               "MOVED_TO DOOR.SYS",    "DELETE INTENT.1",
                                               "CLOSE_WRITE INTENT.1", "CLOSE_WRITE VAULTUSR.DAT"};
    EXPECT_EQ(writes, expected);
  }
}

TEST(TimeVaultFromTheMenu, WholeCallRewritesOnlyLineFortyTwo) {
  rig::DoorRig rig;
  rig.Drop[42] = "-3";
  rig.Write("DOOR/VAULTUSR.DAT", VaultFile({50, 0, 0}, 1));
  rig.Keys("T\r").Keys("D\r").Keys("10\r").Keys(" ").Keys("W\r").Keys("4\r").Keys(" ");
  rig.Keys("\r").Keys("Q\r");
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  std::string drop;
  for (int n = 1; n <= 52; ++n) drop += (n == 42 ? std::string("-9") : rig.Drop[n]) + "\r\n";
  EXPECT_EQ(rig.Read("BBS/DOOR.SYS"), drop);
  EXPECT_EQ(rig.Read("DOOR/VAULTUSR.DAT"), VaultFile({56, 0, 0}, 2));
}

// A caller whose name is longer than the 30 characters a record holds deposits 7 minutes; at
// his next call the vault holds them, in the one record he has.
TEST(TimeVaultFromTheMenu, ALongNameFindsItsMinutesAtTheNextCall) {
  rig::DoorRig rig;
  rig.Drop[10] = "MAXIMILIAN ALEXANDER MONTGOMERY-SMYTHE";
  rig.Keys("T\r").Keys("D\r").Keys("7\r").Keys(" ").Keys("\r").Keys("Q\r");
  ASSERT_EQ(rig.Run().ExitCode, 0);
  rig::Screen panel;
  // The screen is copied while the vault waits at its prompt, because the menu and the end of the
  // call draw over it afterwards.
  rig.Keys("T\r").Do([&panel](Door& door) { panel.Cells = door.Pc.video; });
  rig.Keys("\r").Keys("Q\r");
  EXPECT_EQ(rig.Run().ExitCode, 0);
  EXPECT_TRUE(panel.Contains("Time On Deposit : 7")) << panel.Text();
  // The comparison covers the whole file, so a second record added by the second call would fail
  // it as well.
  EXPECT_EQ(rig.Read("DOOR/VAULTUSR.DAT"),
            rig::VaultRecordBytes("MAXIMILIAN ALEXANDER MONTGOMER", 7, 0, 0, 1, kToday));
}

// A disk that fills while DOOR.SYS is rewritten ends the door in the fatal error report; the
// vault gives the deposit back first, so the minutes are not both banked and still the caller's.
TEST(TimeVaultFromTheMenu, ADropFileThatCannotBeWrittenTakesTheDepositBack) {
  rig::DoorRig rig;
  rig.Write("DOOR/VAULTUSR.DAT", VaultFile({50, 0, 0}, 1));
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ kills the process when a write passes the file size limit; with the signal
  // ignored the write returns an error that the door can handle.
  void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
  // The limit comes down at the amount prompt, after the start of the call has done its own
  // writing. It lowers just the soft limit, which can be raised again later.
  rig.Keys("T\r").Keys("D\r").Do([&](Door&) {
    // Room for the 88-byte user file, none for a new DOOR.SYS.
    struct rlimit room = saved;
    room.rlim_cur = 200;
    setrlimit(RLIMIT_FSIZE, &room);
  });
  rig.Keys("10\r");
  const rig::Result result = rig.Run();
  // The limit holds for the whole process, so it is restored before the checks, whose output may
  // itself go to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedSignal);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(result.LocalScreen.Contains("Fatal Program Error.  Error # =  61"))
      << result.LocalScreen.Text();
  std::string drop;
  for (int n = 1; n <= 52; ++n) drop += rig.Drop[n] + "\r\n";
  EXPECT_EQ(rig.Read("BBS/DOOR.SYS"), drop);
  const std::string vault = rig.Read("DOOR/VAULTUSR.DAT");
  ASSERT_EQ(vault.size(), 88u);
  // The caller's record is the second, 44 bytes in, and its time balance is a little-endian 16-bit
  // number at offset 30 of the record.
  EXPECT_EQ(static_cast<uint8_t>(vault[44 + 30]) | static_cast<uint8_t>(vault[44 + 31]) << 8, 50);
}

// Any sequence of answers to the Time Vault keeps the balance on disk plus line 42 of DOOR.SYS
// at their sum before the first transaction.
class TimeVaultInvariantTest : public TimeVaultTest, public ::testing::WithParamInterface<int> {
 protected:
  // Reads both halves of the sum from disk, not from the door's memory. A user file shorter than
  // two records gives -100000, which no starting sum of the test can equal, so the damage shows as
  // a mismatch.
  int SumOnDisk() const {
    const std::string vault = Vault();
    const std::string drop = Drop();
    if (vault.size() < 88) return -100000;
    const auto balance = static_cast<int16_t>(static_cast<uint8_t>(vault[44 + 30]) |
                                              static_cast<uint8_t>(vault[44 + 31]) << 8);
    size_t line = 0;
    for (int n = 1; n < 42; ++n) line = drop.find("\r\n", line) + 2;
    return balance + ReadInt16(drop.substr(line, drop.find("\r\n", line) - line));
  }
};

// Plays a random call from a fixed seed, so a failing seed gives the same call again with the same
// standard library. The sum is taken at each command prompt and each pause and once more after the
// vault ends.
TEST_P(TimeVaultInvariantTest, BalancePlusTimeCreditStaysTheSame) {
  std::mt19937 random(static_cast<unsigned>(GetParam()));
  const auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  Start.Time = static_cast<int16_t>(pick(0, 60));
  // The range goes past the MaxTime of 120, so some calls begin with withdrawals refused.
  door.State.MinutesAtEntry = static_cast<int16_t>(pick(30, 150));
  Line42 = std::to_string(pick(-20, 20));
  const int sum = Start.Time + ReadInt16(Line42);

  int transactions = 0;
  std::vector<int> sums;
  // Answers one wait, then queues itself for the next, because the course of the call is not known
  // beforehand. The queued copies refer back to this variable, so it has to outlive RunVault.
  std::function<void(pc::Pc&, Door&)> drive = [&](pc::Pc&, Door&) {
    const std::string& sent = uart.Sent;
    // Where each kind of wait was last asked for, 0 when never.
    const auto last = [&sent](std::string_view text) {
      // The position is raised by one so that a text found at the very start still differs from 0.
      const size_t at = sent.rfind(text);
      return at == std::string::npos ? 0 : at + 1;
    };
    const size_t command = last("Deposit Or Withdraw?");
    const size_t amount = std::max(last("Deposit Minutes"), last("Withdraw Minutes"));
    const size_t pause = last(kPressAnyKey);
    // Sent keeps the whole output, so older prompts are still in it; the text that was sent last
    // tells what the vault is waiting for now.
    if (pause > command && pause > amount) {
      sums.push_back(SumOnDisk());
      uart.Type(" ");
    } else if (amount > command) {
      const int choice = pick(0, 9);
      // Two answers in ten are invalid on purpose, and amounts up to 40 often pass the current
      // maximum, so refusals are mixed in with real transactions.
      uart.Type((choice == 0 ? "X" : choice == 1 ? "0" : std::to_string(pick(1, 40))) + "\r");
    } else if (++transactions <= 30) {
      sums.push_back(SumOnDisk());
      // At most 10 seconds pass at each of 30 commands, up to 5 minutes in all, so the limits
      // shift during the call and its time can run out.
      bare.Clock.AdvanceSeconds(pick(0, 10));
      uart.Type(pick(0, 1) == 0 ? "D\r" : "W\r");
    } else {
      // After 30 commands Enter leaves the vault, and the return without queueing another step
      // ends the script.
      uart.Type("\r");
      return;
    }
    bare.Platform.Script.push_back(rig::Step{drive});
  };
  bare.Platform.Script.push_back(rig::Step{drive});
  const int result = RunVault();
  // Both ways out are valid here: -1 after the final Enter, 0 when deposits and passing time use
  // up the call.
  EXPECT_TRUE(result == -1 || result == 0) << result;
  sums.push_back(SumOnDisk());
  for (size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(sums[i], sum) << "at wait " << i;
  // Guards against a call that ends so early that the comparisons above prove little.
  EXPECT_GT(sums.size(), 10u);
}

// Range leaves out its upper end, so the seeds are 1 to 12.
INSTANTIATE_TEST_SUITE_P(Seeds, TimeVaultInvariantTest, ::testing::Range(1, 13));

}  // namespace
