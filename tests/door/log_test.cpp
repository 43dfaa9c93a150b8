// The sysop's log, KEEPWELL.LOG in the door's folder: the lines of whole calls, each event
// with its figures, every ending with its reason, texts from outside escaped so that no name
// can forge or break a line, the password never written, a log that cannot be written never
// holding the door up, and whole lines from many processes appending at once.
#include "door/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/keys.h"
#include "games/settle.h"
#include "pc/keyboard.h"
#include "pc/text.h"
#include "support/bare.h"
#include "support/rig.h"

namespace {

// The door's own log, whatever KEEPWELL_LOG the shell running the tests has.
const bool kDefaultLog = ::unsetenv("KEEPWELL_LOG") == 0;

// Every line of a log must have this form: date, time, node, caller, event, fields.
const std::regex kLineForm(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (node=\d+ user="([^"\\]|\\.)*"|node=- user=-) [a-z0-]+[a-z0-9-]*( [a-z0-9-]+=("([^"\\]|\\.)*"|[^ "]+))*)");

// The lines of a log without their date and time, each checked for its form.
std::vector<std::string> Events(const std::string& log) {
  // Collects the lines in file order. A log with no text gives an empty vector, which the callers'
  // size checks turn into a failure.
  std::vector<std::string> events;
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a line without its end: " << log.substr(start);
    // EXPECT_NE only records the failure and goes on. Without this break, end + 1 would wrap from
    // npos to 0 and the loop would start again at the first line for ever.
    if (end == std::string::npos) break;
    const std::string line = log.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, kLineForm)) << line;
    // The date and time with their spaces take 10 + 1 + 8 + 1 = 20 characters. A line no longer
    // than that is kept whole, so that a comparison that fails still shows it.
    events.push_back(line.size() > 20 ? line.substr(20) : line);
    start = end + 1;
  }
  return events;
}

// What follows the date and time on each line once the rig's usual caller is known. The space at
// its end lets a test append the event's name directly.
constexpr char kCaller[] = "node=1 user=\"JOHN SMITH\" ";

// Reads the file as it stands at the moment of the call, so a test calls it after the run. It
// looks only at the default path, not at one set through KEEPWELL_LOG.
std::vector<std::string> LogOf(rig::DoorRig& rig) {
  return Events(rig.Read("DOOR/KEEPWELL.LOG"));
}

TEST(SysopLog, ACallIsItsEntryAndItsEndWithTheirFigures) {
  rig::DoorRig rig;
  rig.Keys("Q\r");
  EXPECT_EQ(rig.Run().ExitCode, 0);
  const std::string log = rig.Read("DOOR/KEEPWELL.LOG");
  // Events cuts the date and time off, so this is the place where their value, and not just their
  // form, is checked.
  EXPECT_EQ(log.substr(0, 20), "2026-12-21 10:00:00 ");
  EXPECT_EQ(Events(log),
            (std::vector<std::string>{
                std::string(kCaller) + "enter minutes=60 level=100 line=local entries=0",
                std::string(kCaller) + "end reason=quit exit=0"}));
}

// The local entry has no rate field; a remote one puts its rate after the line. G leaves with exit
// code 62 where Q leaves with 0, and the end line repeats the code the program returned.
TEST(SysopLog, ARemoteEntryNamesTheLineAndItsRate) {
  rig::DoorRig rig;
  rig.Remote(true).Caller("G\r");
  EXPECT_EQ(rig.Run().ExitCode, 62);
  EXPECT_EQ(LogOf(rig), (std::vector<std::string>{
                            std::string(kCaller) +
                                "enter minutes=60 level=100 line=remote rate=38400 entries=0",
                            std::string(kCaller) + "end reason=goodbye exit=62"}));
}

// One call goes through the three vaults in turn, so each balance starts where the line before
// left it. Only the time vault moves the minutes left: 60 - 10 = 50, then 50 + 3 = 53, which the
// file and byte lines repeat unchanged.
TEST(SysopLog, VaultTransactionsWithTheirAmountsAndBalancesBeforeAndAfter) {
  rig::DoorRig rig;
  rig.Remote(true);
  rig.Caller("T\r").Caller("D\r").Caller("10\r").Caller(" ").Caller("W\r").Caller("3\r");
  rig.Caller(" ").Caller("\r");
  rig.Caller("F\r").Caller("D\r").Caller("2\r").Caller(" ").Caller("\r");
  rig.Caller("B\r").Caller("D\r").Caller("500\r").Caller(" ").Caller("W\r").Caller("200\r");
  rig.Caller(" ").Caller("\r").Caller("Q\r");
  EXPECT_EQ(rig.Run().ExitCode, 0);
  const std::vector<std::string> log = LogOf(rig);
  // ASSERT and not EXPECT, because the lines below index up to log[6]: one entry, five
  // transactions and one end.
  ASSERT_EQ(log.size(), 7u) << ::testing::PrintToString(log);
  const std::string caller = kCaller;
  // The credit runs against the balance: 10 minutes put in make it -10, and the 3 taken out again
  // bring it to -7.
  EXPECT_EQ(log[1], caller + "deposit vault=time amount=10 balance=0->10 credit=0->-10 left=50");
  EXPECT_EQ(log[2], caller + "withdraw vault=time amount=3 balance=10->7 credit=-10->-7 left=53");
  EXPECT_EQ(log[3], caller + "deposit vault=file amount=2 balance=0->2 files-today=0->2 left=53");
  EXPECT_EQ(log[4],
            caller + "deposit vault=byte amount=500 balance=0->500 bytes-today=0->500000 left=53");
  // The vault counts in thousands of bytes and the day's figure in bytes, at 1000 and not 1024 to
  // one: 500 is 500000, and taking 200 back leaves 300000.
  EXPECT_EQ(log[5],
            caller +
                "withdraw vault=byte amount=200 balance=500->300 bytes-today=500000->300000 "
                "left=53");
  EXPECT_EQ(log[6], caller + "end reason=quit exit=0");
}

TEST(SysopLog, AFailedTransactionIsLoggedAsTheFailureTheCallerWasShown) {
  rig::DoorRig rig;
  rig.Remote(true);
  rig.Caller("T\r").Caller("D\r");
  // Runs between the scripted keys, when the door has entered and the deposit has been chosen but
  // no amount given. Removing the file sooner would test the entry instead of the transaction.
  rig.Do([&rig](Door&) { rig.Remove("DOOR/VAULTUSR.DAT"); });
  rig.Caller("10\r").Caller(" ").Caller("\r").Caller("Q\r");
  EXPECT_EQ(rig.Run().ExitCode, 0);
  const std::vector<std::string> log = LogOf(rig);
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  // The failure stands where the deposit line would have been. With three lines in all, no deposit
  // is logged for a transaction that did not happen.
  EXPECT_EQ(log[1], std::string(kCaller) +
                        "failure text=\"Error : Cannot Write To Keepwell User File...\"");
}

// The roll is not fixed, so the test accepts a win or a loss and then checks that the figures
// agree with each other.
TEST(SysopLog, AStakedPlayWithItsGameBetOutcomeAndLineFortyTwoChange) {
  rig::DoorRig rig;
  rig.Remote(true);
  rig.Caller("H\r").Caller("5\r").Caller("H\r").Caller("Q\r").Caller("Q\r");
  EXPECT_EQ(rig.Run().ExitCode, 0);
  const std::vector<std::string> log = LogOf(rig);
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  std::smatch play;
  // The match results point into log[1], so the vector has to outlive them. The vault stays 0->0
  // since 60 minutes less a bet of 5 is far above the five-minute floor.
  ASSERT_TRUE(std::regex_match(
      log[1], play,
      std::regex(std::string(kCaller) + "play game=dice bet=5 outcome=\"called High, rolled "
                                        "(\\d+)\" won=(-?5) credit-change=(-?5) vault=0->0 "
                                        "left=(\\d+)")))
      << log[1];
  const int rolled = std::stoi(play[1]);
  // High wins from 8 up. A 7 loses: rolled > 7 is false and won must be -5.
  EXPECT_EQ(play[2], rolled > 7 ? "5" : "-5");
  // With nothing taken from the vault, the credit changes by exactly what was won or lost.
  EXPECT_EQ(play[3], play[2]);
  // Line 42 of DOOR.SYS took the change the log names.
  EXPECT_NE(rig.Read("BBS/DOOR.SYS").find("\r\n" + std::string(play[3]) + "\r\n"),
            std::string::npos);
}

// Lucky 13 has no bet: the caller wins or loses the difference of the scores.
TEST(SysopLog, ALucky13PlayHasItsScoresAndNoBet) {
  rig::DoorRig rig;
  rig.Remote(true);
  rig.Caller("L\r").Caller("D\r").Caller(" ").Caller("Q\r").Caller("Q\r");
  EXPECT_EQ(rig.Run().ExitCode, 0);
  const std::vector<std::string> log = LogOf(rig);
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  // Only the two scores and the difference are captured. The credit and vault figures may take any
  // value here, because they depend on how large a loss the scores give.
  std::smatch play;
  ASSERT_TRUE(std::regex_match(
      log[1], play,
      std::regex(std::string(kCaller) + "play game=lucky13 outcome=\"(\\d+) against (\\d+)\" "
                                        "won=(-?\\d+) credit-change=-?\\d+ vault=\\d+->\\d+ "
                                        "left=\\d+")))
      << log[1];
  // The caller's score comes first: 9 against 13 must give won=-4.
  EXPECT_EQ(std::stoi(play[3]), std::stoi(play[1]) - std::stoi(play[2]));
}

// Calls the settlement directly, without a game, so the bet, the vault and the minutes are all
// chosen here and the floor is sure to be reached.
TEST(SysopLog, TheSettlementLogsWhatTheGameNamedAndWhatTheFloorTookFromTheVault) {
  rig::BareDoor bare;
  Door& door = bare.door;
  door.State.BbsDirectory = bare.Dir;
  // Makes the line carry node=3 user="ANN". While it is false, lines begin with node=- user=-.
  door.Log.CallerKnown = true;
  door.State.NodeNumber = 3;
  door.State.UserName = "ANN";
  door.State.MinutesAtEntry = 10;
  door.Caller.TimeBalance = 4;
  door.Config.MaxTime = 200;
  door.Config.TimeBank = 100;
  // The lines are numbered from 1, as in DOOR.SYS itself, and the door reads 52 of them.
  for (int line = 1; line <= 52; ++line) door.DropFileLines[line] = "0";
  bare.Write("DOOR.SYS", "");
  // The record on disk holds the same 4 minutes as Caller.TimeBalance, and RecordNumber below
  // points to it, so memory and file agree before the settlement.
  bare.Write("VAULTUSR.DAT", rig::VaultRecordBytes("ANN", 4, 0, 0, 1, 20261221));
  door.Caller.RecordNumber = 1;
  int16_t mustLeave = 0;
  // Run gives -1 when the function returns without ending the program. NotePlay comes first: it
  // supplies the game, bet and outcome, and the settlement the amounts, yet one line comes out for
  // both.
  EXPECT_EQ(bare.Run([&](Door& d) {
    NotePlay(d, "poker", 7, "No Winner");
    SettleWager(d, -7, mustLeave);
  }),
            -1);
  // 10 minutes less 7 leaves 3: 2 come from the vault to keep 5.
  EXPECT_EQ(Events(bare.Read("KEEPWELL.LOG")),
            (std::vector<std::string>{"node=3 user=\"ANN\" play game=poker bet=7 "
                                      "outcome=\"No Winner\" won=-7 credit-change=-5 vault=4->2 "
                                      "left=5"}));
}

// The caller's own record is added behind the two written here, as number 3, so the editor's new
// one is number 4. Record numbers in the log are those at the moment of each action.
TEST(SysopLog, TheEditorsAddChangeDeleteAndPack) {
  rig::DoorRig rig;
  rig.Write("DOOR/VAULTUSR.DAT", rig::VaultRecordBytes("OLD CALLER", 5, 0, 0, 1, 20200101) +
                                     rig::VaultRecordBytes("MARY", 9, 100, 1, 1, 20261201));
  // The star opens the editor at once, without the Enter that the commands after it need.
  rig.Keys("*");
  rig.Keys("A\r").Keys("NEW ONE\r").Keys("Y\r");
  rig.Keys("2\r").Keys("T\r").Keys("50\r").Keys("\r").Keys("Y\r");
  rig.Keys("D\r").Keys("3\r").Keys("Y\r");
  rig.Keys("P\r").Keys("365\r").Keys("Y\r");
  rig.Keys("Q\r").Keys(" ").Keys("Q\r");
  EXPECT_EQ(rig.Run().ExitCode, 0);
  const std::vector<std::string> log = LogOf(rig);
  ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
  const std::string caller = kCaller;
  EXPECT_EQ(log[1], caller +
                        "editor-add record=4 name=\"NEW ONE\" time=0 files=0 kbytes=0 "
                        "last-date=20261221");
  // A change gives each figure before and after, even those left alone: only the time moves, from
  // 9 to 50.
  EXPECT_EQ(log[2], caller +
                        "editor-change record=2 name=\"MARY\" time=9->50 files=1->1 "
                        "kbytes=100->100 last-date=20261201->20261201");
  EXPECT_EQ(log[3], caller +
                        "editor-delete record=3 name=\"JOHN SMITH\" time=0 files=0 kbytes=0 "
                        "last-date=20261221");
  // 365 days back from 12-21-2026 is 12-21-2025. The deletion has left three records; OLD CALLER,
  // last in on 2020-01-01, is dropped, while MARY and NEW ONE are recent enough to stay.
  EXPECT_EQ(log[4], caller + "editor-pack days=365 inactive-since=\"12-21-2025\" records=3->2");
  EXPECT_EQ(log[5], caller + "end reason=quit exit=0");
}

TEST(SysopLog, TheShellAndTheChatWithTheMinutesGivenBack) {
  rig::DoorRig rig;
  rig.Remote(true);
  // 150 seconds are 2.5 minutes, which round half to even to 2. The chat's 61 seconds below round
  // to 1.
  rig.ShellSeconds = 150;
  rig.Key(pc::ExtendedKey(pc::scan::F5));
  // F10 opens the chat and Escape ends it, so the 61 seconds between them are the ones given back.
  rig.Key(pc::ExtendedKey(pc::scan::F10)).Seconds(61).Key(pc::AsciiKey(27));
  rig.Caller("Q\r");
  EXPECT_EQ(rig.Run().ExitCode, 0);
  const std::vector<std::string> log = LogOf(rig);
  ASSERT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[1], std::string(kCaller) + "shell minutes-given-back=2");
  EXPECT_EQ(log[2], std::string(kCaller) + "chat minutes-given-back=1");
}

// One way out of the door: Set changes a fresh rig before the run, and the last log line and the
// exit code are compared afterwards.
struct EndingCase {
  const char* Name;
  std::function<void(rig::DoorRig&)> Set;
  const char* Last;  // the log's last line, after the caller; {CONFIG} the configuration's path
  int ExitCode;
};

// GoogleTest finds this by argument type and prints the case's name in a failure, where it would
// otherwise print the struct's bytes.
void PrintTo(const EndingCase& ending, std::ostream* out) {
  *out << ending.Name;
}

// Where a row gives no key that ends the call, the door has to end by itself. NoResponse changes
// nothing at all: the rig's clock simply runs on to the silence limit.
const EndingCase kEndings[] = {
    {"Quit", [](rig::DoorRig& r) { r.Keys("Q\r"); }, "end reason=quit exit=0", 0},
    {"Goodbye", [](rig::DoorRig& r) { r.Keys("G\r"); }, "end reason=goodbye exit=62", 62},
    {"LostCarrier", [](rig::DoorRig& r) { r.Remote(true).HangUp(); },
     "end reason=lost-carrier exit=0", 0},
    {"TimeExpired",
     [](rig::DoorRig& r) {
       // One minute on entry against 61 seconds of waiting, well short of the four minutes that
       // would end the call for silence instead.
       r.Drop[19] = "1";
       r.Seconds(61);
     },
     "end reason=time-expired exit=0", 0},
    {"NoResponse", [](rig::DoorRig&) {}, "end reason=no-response exit=0", 0},
    {"SysopSentTheCallerBack", [](rig::DoorRig& r) { r.Key(pc::ExtendedKey(pc::scan::F8)); },
     "end reason=sysop exit=0", 0},
    {"EntryLimit",
     [](rig::DoorRig& r) {
       r.Config[5] = "LOGINS = 2";
       // The record already holds 2 entries dated the day of the run, so this one is the third and
       // exceeds LOGINS = 2. An older date would not count against today.
       r.Write("DOOR/VAULTUSR.DAT", rig::VaultRecordBytes("JOHN SMITH", 0, 0, 0, 2, 20261221));
       // Answers the key wait that follows the refusal.
       r.Keys(" ");
     },
     "end reason=refused refusal=\"You Cannot Enter Keepwell More Than 2 Times Per Day. (3 "
     "entries today, LOGINS 2)\" exit=0",
     0},
    {"FatalError", [](rig::DoorRig& r) { r.DropLineCount = 40; },
     "end reason=fatal-error error=\"Fatal Program Error.  Error # =  62 ({ROOT}/BBS/DOOR.SYS has "
     "40 lines; the door reads 52)\" exit=0",
     0},
    {"PortThatCannotBeOpened", [](rig::DoorRig& r) { r.Drop[1] = "COM5:"; },
     "end reason=refused refusal=\"Could Not Initialize Communications Port! (COM5 at 38400 "
     "bit/s, from DOOR.SYS; PORTIRQ 4, PORTADDRESS 3F8h for COM3 and COM4)\" exit=0",
     0},
};

class SysopLogEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(SysopLogEnding, IsTheLastLineWithItsReason) {
  const EndingCase& ending = GetParam();
  rig::DoorRig rig;
  ending.Set(rig);
  EXPECT_EQ(rig.Run().ExitCode, ending.ExitCode);
  const std::vector<std::string> log = LogOf(rig);
  // Stops here on an empty log, since back() on an empty vector is undefined.
  ASSERT_FALSE(log.empty());
  std::string last = ending.Last;
  // The rig's folder is known only at run time, so the table holds a placeholder of 6 characters
  // for it. Rows without one are compared as they stand.
  const size_t root = last.find("{ROOT}");
  if (root != std::string::npos) last.replace(root, 6, rig.Root);
  EXPECT_EQ(log.back(), std::string(kCaller) + last);
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, SysopLogEnding, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SysopLog, ARefusalBeforeTheDropFileIsReadNamesNoCaller) {
  rig::DoorRig rig;
  // Points the door to a folder that does not exist. Node and name come from DOOR.SYS, so both
  // stay "-", and no enter line is written.
  rig.Config[1] = rig.Root + "/NOWHERE";
  EXPECT_EQ(rig.Run().ExitCode, 0);
  const std::string refusal =
      "\"Could Not Read DOOR.SYS (" + rig.Root + "/NOWHERE/DOOR.SYS: No such file or directory)\"";
  // Written when it happens, and again as the reason of the end.
  EXPECT_EQ(LogOf(rig), (std::vector<std::string>{
                            "node=- user=- refusal text=" + refusal,
                            "node=- user=- end reason=refused refusal=" + refusal + " exit=0"}));
}

TEST(SysopLog, AConfigurationErrorNamesTheLineAndWhatIsWrongWithIt) {
  rig::DoorRig rig;
  rig.Config[6] = "TIMBANK = 60";
  // Without a local keyboard the refusal does not wait for a key, so the script needs none.
  rig.Platform.LocalKeyboard = false;
  EXPECT_EQ(rig.Run().ExitCode, 0);
  const std::string path = rig.DoorDir + "/KEEPWELL.CFG";
  std::string upper = path;
  // The cast matters for bytes above 127: toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The message names the path twice, upper-cased as on the screen and then as it really is. The
  // quotes around the faulty line sit inside a quoted field, so the log has a backslash before
  // each.
  const std::string refusal = "\"Configuration Error On Line #6 Of " + upper + " (" + path +
                              " line 6 should be TIMEBANK = a value, not \\\"TIMBANK = 60\\\")\"";
  EXPECT_EQ(LogOf(rig),
            (std::vector<std::string>{
                std::string(kCaller) + "refusal text=" + refusal,
                std::string(kCaller) + "end reason=refused refusal=" + refusal + " exit=0"}));
}

TEST(SysopLog, ANameCannotForgeOrBreakALine) {
  rig::DoorRig rig;
  // Quotes, a backslash, escape sequences, a bell, a code page 437 letter and a false field.
  rig.Drop[10] = "EVE\" end reason=quit \\ \x1b[2J\x07 J\x81RGEN\x7f\xff";
  rig.Keys("Q\r");
  EXPECT_EQ(rig.Run().ExitCode, 0);
  const std::vector<std::string> log = LogOf(rig);
  ASSERT_EQ(log.size(), 2u);
  // The false "end reason=quit" stays inside the user field because its quote is escaped. Byte 81h
  // is a letter in code page 437 and comes out as its UTF-8 form, while control bytes, 7Fh and FFh
  // become \xHH.
  EXPECT_EQ(log[1],
            "node=1 user=\"EVE\\\" end reason=quit \\\\ \\x1B[2J\\x07 J\u00FCRGEN\\x7F\\xFF\" "
            "end reason=quit exit=0");
}

TEST(SysopLog, ALongNameIsCutAndThePasswordNeverWritten) {
  rig::DoorRig rig;
  // Of 2000 letters 512 are kept and "..." marks the cut. The search for 513 in a row below covers
  // the end line as well as the entry.
  rig.Drop[10] = std::string(2000, 'A');
  rig.Drop[14] = "PASSWORD1234";
  rig.Keys("Q\r");
  rig.Run();
  const std::string log = rig.Read("DOOR/KEEPWELL.LOG");
  EXPECT_NE(log.find("user=\"" + std::string(512, 'A') + "...\" enter"), std::string::npos) << log;
  EXPECT_EQ(log.find("PASSWORD1234"), std::string::npos);
  EXPECT_EQ(log.find(std::string(513, 'A')), std::string::npos);
}

// A CR or line feed in the configuration's path (the command line gives it) or in any field is
// written as \x0D or \x0A: each stays one line of its own form.
TEST(SysopLog, ALineEndInAnyTextIsEscaped) {
  {
    rig::DoorRig rig;
    // The link gives a working configuration a name with a CR and a line feed in it. A symbolic
    // link does not need its target yet, so the order against the settings below does not matter.
    ASSERT_EQ(
        ::symlink((rig.DoorDir + "/KEEPWELL.CFG").c_str(), (rig.Root + "/RUN\r\nAS.CFG").c_str()),
        0);
    rig.CommandTail = rig.Root + "/RUN\r\nAS.CFG";
    rig.Config[6] = "TIMBANK = 60";  // a refusal, which names the configuration's path
    rig.Platform.LocalKeyboard = false;
    EXPECT_EQ(rig.Run().ExitCode, 0);
    const std::vector<std::string> log = LogOf(rig);
    ASSERT_EQ(log.size(), 2u) << rig.Read("DOOR/KEEPWELL.LOG");
    for (const std::string& line : log) {
      // The x of each escape is small although the path is upper-cased, so the escaping has to
      // come after the upper-casing. An escape is two digits long: \x0AAS is \x0A followed by AS.
      EXPECT_NE(line.find("Of " + pc::UpperCase(rig.Root) + "/RUN\\x0D\\x0AAS.CFG ("),
                std::string::npos)
          << line;
    }
  }
  {
    rig::DoorRig rig;
    // No such file exists, so this path reaches the log by another message, the one for a
    // configuration that cannot be opened.
    rig.CommandTail = rig.Root + "/NO\nSUCH\r.CFG";
    EXPECT_EQ(rig.Run().ExitCode, 0);
    const std::vector<std::string> log = LogOf(rig);
    ASSERT_EQ(log.size(), 2u) << rig.Read("DOOR/KEEPWELL.LOG");
    EXPECT_NE(log[0].find("/NO\\x0ASUCH\\x0D.CFG: No such file or directory)"), std::string::npos)
        << log[0];
  }
  {
    rig::BareDoor bare;
    // The first field is given as plain text and gets no quotes, the second goes through LogText.
    // Line ends are escaped in both.
    LogEvent(bare.door, "note", {"raw=one\r\ntwo", LogText("text", "three\nfour")});
    EXPECT_EQ(Events(bare.Read("KEEPWELL.LOG")),
              (std::vector<std::string>{
                  "node=- user=- note raw=one\\x0D\\x0Atwo text=\"three\\x0Afour\""}));
  }
}

// A full disk that cuts a line short leaves nothing of it: the line is taken back, the sysop is
// told, and the next line, once there is room, starts a line of its own. The file's size limit
// cuts the write short as a full disk does.
TEST(SysopLog, ALineAFullDiskCutsShortIsAbsentAndTheNextLineWhole) {
  rig::BareDoor bare;
  LogEvent(bare.door, "first");
  // The size after one whole line, from which the limit below is counted.
  const size_t before = bare.Read("KEEPWELL.LOG").size();
  // The size limit and the ignored signal hold for a whole process, so a child takes them and the
  // test program keeps its own. The child leaves by _exit, which runs no destructors and no test
  // reporting.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is changed. The hard one stays, which is what allows the child to raise
    // the soft limit again. With SIGXFSZ ignored, a write past the limit fails or comes back short
    // instead of killing the child.
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t most = limit.rlim_cur;
    limit.rlim_cur = before + 30;  // room for part of the next line only
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The note alone is 100 characters, so the line cannot fit in the 30 bytes left.
    LogEvent(bare.door, "cut-short", {LogText("note", std::string(100, 'x'))});
    // Read before the next event, so that it tells of the cut line alone. It goes back to the
    // parent as the exit code, since the child's memory is its own.
    const bool told = bare.door.Log.FailureTold;
    limit.rlim_cur = most;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    LogEvent(bare.door, "after");
    ::_exit(told ? 0 : 3);
  }
  int status = 0;
  // The child has to be finished before the log is read.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the sysop was told";
  EXPECT_EQ(Events(bare.Read("KEEPWELL.LOG")),
            (std::vector<std::string>{"node=- user=- first", "node=- user=- after"}));
}

// The environment of one test; put back as it was.
class LogSetting {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv gave.
  explicit LogSetting(const std::string& value) {
    const char* old = std::getenv("KEEPWELL_LOG");
    if (old) saved_ = old;
    hadOne_ = old != nullptr;
    ::setenv("KEEPWELL_LOG", value.c_str(), 1);
  }
  // Runs on every way out of the scope, a failed ASSERT included, so that later tests find the
  // environment unchanged.
  ~LogSetting() {
    if (hadOne_)
      ::setenv("KEEPWELL_LOG", saved_.c_str(), 1);
    else
      ::unsetenv("KEEPWELL_LOG");
  }

 private:
  // Tells a variable that was not set from one set to an empty text; saved_ is empty in both
  // cases.
  bool hadOne_ = false;
  std::string saved_;
};

TEST(SysopLog, KeepwellLogNamesAnotherFileOrTurnsTheLogOff) {
  {
    rig::DoorRig rig;
    // Made after the rig and before the run: the variable counts when the door logs, not when the
    // rig is built.
    const LogSetting setting(rig.Root + "/calls.log");
    rig.Keys("Q\r");
    rig.Run();
    EXPECT_FALSE(rig.Exists("DOOR/KEEPWELL.LOG"));
    EXPECT_EQ(Events(rig.Read("calls.log")).size(), 2u);
  }
  {
    rig::DoorRig rig;
    const LogSetting setting("OFF");
    rig.Keys("Q\r");
    rig.Run();
    EXPECT_FALSE(rig.Exists("DOOR/KEEPWELL.LOG"));
  }
}

// A log on a pipe takes a long line only in part when the pipe has room for part of it: what
// went cannot be taken back, so the next line begins with a line end of its own.
TEST(SysopLog, AfterALineTornOnAPipeTheNextStartsALineOfItsOwn) {
  rig::BareDoor bare;
  const std::string fifo = bare.Dir + "/log.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader comes first and does not block: opening a pipe for reading with O_NONBLOCK succeeds
  // with no writer there, and the door's own opening then finds a reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The smallest pipe, so that one line is sure to be longer than the room in it.
  ASSERT_EQ(::fcntl(reader, F_SETPIPE_SZ, 4096), 4096);  // one page
  const LogSetting setting(fifo);
  // Three texts of control bytes, each written \xHH: a line of some 6,000 bytes.
  const std::string controls(500, '\x01');
  // 500 bytes of 4 characters each are 2000 per text, and 500 is under the 512 at which a long
  // text is cut, so all 6000 go out.
  LogEvent(bare.door, "long",
           {LogText("a", controls), LogText("b", controls), LogText("c", controls)});
  EXPECT_TRUE(bare.door.Log.FailureTold);
  char bytes[8192];
  // The buffer is larger than the pipe, so this read empties it and leaves room for the next line.
  const ssize_t first = ::read(reader, bytes, sizeof bytes);
  ASSERT_EQ(first, 4096);
  // Shows that the line really was torn: its last byte in the pipe is not a line end.
  EXPECT_NE(bytes[first - 1], '\n');
  LogEvent(bare.door, "next");
  const ssize_t second = ::read(reader, bytes, sizeof bytes);
  ASSERT_GT(second, 0);
  const std::string next(bytes, static_cast<size_t>(second));
  // The line end in front closes the torn part. It is taken off before Events, which would
  // otherwise see an empty line first.
  EXPECT_EQ(next.substr(0, 1), "\n");
  EXPECT_EQ(Events(next.substr(1)), (std::vector<std::string>{"node=- user=- next"}));
  ::close(reader);
}

TEST(SysopLog, IsOpenedForEveryLineSoThatItCanBeMovedAway) {
  rig::DoorRig rig;
  rig.Remote(true).Caller("T\r");
  rig.Do([&rig](Door&) {
    // Done while the call is under way. A door that kept the file open would go on writing into
    // old.log, and both lines would end up there.
    ASSERT_EQ(::rename((rig.DoorDir + "/KEEPWELL.LOG").c_str(), (rig.Root + "/old.log").c_str()),
              0);
  });
  rig.Caller("\r").Caller("Q\r");
  rig.Run();
  EXPECT_EQ(Events(rig.Read("old.log")).size(), 1u);
  EXPECT_EQ(LogOf(rig),
            (std::vector<std::string>{std::string(kCaller) + "end reason=quit exit=0"}));
}

TEST(SysopLog, ALogThatCannotBeWrittenNeverHoldsTheCallUp) {
  rig::DoorRig rig;
  // A folder of that name makes opening the log for writing fail, whatever rights the tests run
  // with.
  ASSERT_EQ(::mkdir((rig.DoorDir + "/KEEPWELL.LOG").c_str(), 0755), 0);  // not a file
  bool told = false;
  rig.Remote(true).Caller("T\r").Caller("D\r").Caller("10\r").Caller(" ").Caller("\r");
  // Looked at before Q, while the door is still running. By then at least the entry and the
  // deposit have tried to write.
  rig.Do([&told](Door& door) { told = door.Log.FailureTold; });
  rig.Caller("Q\r");
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(result.CallerScreen.Contains("Returning You To Demo BBS."))
      << result.CallerScreen.Text();
  // The deposit itself went through: the 10 minutes are in DOOR.SYS as a credit of -10.
  EXPECT_NE(rig.Read("BBS/DOOR.SYS").find("\r\n-10\r\n"), std::string::npos);
  EXPECT_TRUE(told);
}

// Eight processes append to one log at the same moment, each a thousand long lines: every line
// comes out whole, none mixed with another's.
TEST(SysopLog, EightNodesAppendingAtOnceKeepEveryLineWhole) {
  constexpr int kNodes = 8;
  constexpr int kLinesEach = 1000;
  rig::BareDoor bare;
  // A starting gate: the children wait in read until no process holds the writing end any more.
  // For that each child must close its own copy, or the wait would never end.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> nodes;
  for (int node = 1; node <= kNodes; ++node) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char go;
      // The end of the pipe gives 0, which is the signal to start; only an error leaves with 2.
      if (::read(start[0], &go, 1) < 0) ::_exit(2);
      bare.door.Log.CallerKnown = true;
      bare.door.State.NodeNumber = static_cast<int16_t>(node);
      // Each node writes its own letter, node 1 B and node 8 I, so a piece of another node's line
      // would show.
      bare.door.State.UserName = std::string(100, static_cast<char>('A' + node));
      for (int i = 0; i < kLinesEach; ++i) {
        LogEvent(bare.door, "deposit",
                 {LogNumber("line", i),
                  LogText("note", std::string(100, static_cast<char>('a' + node)))});
      }
      ::_exit(0);
    }
    nodes.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // all start together
  for (const pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> lines = Events(bare.Read("KEEPWELL.LOG"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kNodes * kLinesEach));
  // A node not seen yet starts at 0, the first line number it writes.
  std::map<int, int> nextLine;  // each node's lines whole and in its own order
  // The back-references ask for one letter 100 times over, so a single foreign byte in either text
  // breaks the match.
  const std::regex form(
      R"(node=(\d) user="([A-Z])\2{99}" deposit line=(\d+) note="([a-z])\4{99}")");
  for (const std::string& line : lines) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, form)) << line;
    const int node = std::stoi(parts[1]);
    EXPECT_EQ(parts[2].str()[0], 'A' + node);
    EXPECT_EQ(parts[4].str()[0], 'a' + node);
    // Each node's numbers must come as 0, 1, 2 and so on. A line lost, doubled or out of order
    // fails here, and the total above catches lines missing at the end.
    EXPECT_EQ(std::stoi(parts[3]), nextLine[node]++);
  }
}

}  // namespace
