// The host's own small readers and rules: the time credit of DOOR.SYS line 42, the name key
// that keeps callers off the sysop's account, the Enter after a one-key answer, the steps a
// call's stage may take, and a caller's minutes, reckoned as the door reckons them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "host/hostbbs.h"
#include "host/hostcall.h"
#include "host/hostclock.h"
#include "host/hostlog.h"
#include "pc/uniquefd.h"

namespace {

// One text of the line and the credit it must give. An empty Credit means the text is refused,
// which is not the same as a valid credit of 0.
struct CreditCase {
  const char* Name;
  std::string Line;
  std::optional<int16_t> Credit;
};

class TimeCredit : public ::testing::TestWithParam<CreditCase> {};

TEST_P(TimeCredit, IsAWholeNumberOfMinutesAsTheDoorWritesIt) {
  EXPECT_EQ(host::ParseTimeCredit(GetParam().Line), GetParam().Credit);
}

// The accepted range is that of int16_t, and both ends are tried with the first value beyond the
// upper one. The limit on length counts digits and not the sign: -32768 passes with six
// characters, while 000001 is refused although its value would fit.
INSTANTIATE_TEST_SUITE_P(
    Line42, TimeCredit,
    ::testing::Values(
        CreditCase{"Zero", "0", 0}, CreditCase{"ADeposit", "-20", -20},
        CreditCase{"AWithdrawal", "15", 15}, CreditCase{"APlusSign", "+15", 15},
        CreditCase{"TheSmallest", "-32768", -32768}, CreditCase{"TheLargest", "32767", 32767},
        CreditCase{"TooLarge", "32768", std::nullopt},
        CreditCase{"TooManyDigits", "000001", std::nullopt}, CreditCase{"Empty", "", std::nullopt},
        CreditCase{"ASignAlone", "-", std::nullopt}, CreditCase{"AFraction", "14.5", std::nullopt},
        CreditCase{"ABlankBefore", " 5", std::nullopt},
        CreditCase{"ABlankAfter", "5 ", std::nullopt}, CreditCase{"Text", "ten", std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

// A name as the caller types it and the key it is compared by; two spellings with the same Key
// count as the same name.
struct NameCase {
  const char* Name;
  std::string Typed;
  std::string Key;
};

class NameKeys : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameKeys, MatchWhereTheDoorWouldMatchAndWhereTheyLookAlike) {
  EXPECT_EQ(host::NameKey(GetParam().Typed), GetParam().Key);
}

// The key drops blanks at both ends, makes a run of blanks inside into one, and is cut at 30
// characters: the alphabet and 1234 are exactly 30, so the rest goes. The byte 0x81 stays as it is
// while the ASCII letters around it are upper-cased.
INSTANTIATE_TEST_SUITE_P(
    Names, NameKeys,
    ::testing::Values(NameCase{"UpperCase", "the sysop", "THE SYSOP"},
                      NameCase{"TrailingBlanks", "The Sysop   ", "THE SYSOP"},
                      NameCase{"LeadingBlanks", "  The Sysop", "THE SYSOP"},
                      NameCase{"BlanksInside", "The   Sysop", "THE SYSOP"},
                      NameCase{"ANulAtTheEnd", std::string("SYSOP\0", 6), "SYSOP"},
                      NameCase{"OnlyTheFirst30Characters",
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234 and more",
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"},
                      NameCase{"LettersOnlyUpperCased", "J\x81rgen-1", "J\x81RGEN-1"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct AnswerEndCase {
  const char* Name;
  std::string After;  // the keys after a one-key answer
  std::string Kept;   // those that are keys of their own
};

class AnswerEnds : public ::testing::TestWithParam<AnswerEndCase> {};

// Expect arms the object once, then the keys go through Drops in order, because what it does with
// a key depends on the ones before it.
TEST_P(AnswerEnds, TakeTheEnterAfterAOneKeyAnswer) {
  host::AnswerEnd end;
  end.Expect();
  std::string kept;
  for (char key : GetParam().After) {
    if (!end.Drops(key)) kept += key;
  }
  EXPECT_EQ(kept, GetParam().Kept);
}

// A CR takes a following LF or NUL with it as one Enter, but a second CR is a key of its own: of
// CR LF CR the last is kept. A different key first ends the waiting, so after d the CR is kept
// too. Strings holding a NUL are given with their length, or they would end before it.
INSTANTIATE_TEST_SUITE_P(Keys, AnswerEnds,
                         ::testing::Values(AnswerEndCase{"Cr", "\r", ""},
                                           AnswerEndCase{"CrLf", "\r\n", ""},
                                           AnswerEndCase{"CrNul", std::string("\r\0", 2), ""},
                                           AnswerEndCase{"Lf", "\n", ""},
                                           AnswerEndCase{"Nul", std::string("\0", 1), ""},
                                           AnswerEndCase{"ASecondEnter", "\r\r", "\r"},
                                           AnswerEndCase{"CrLfAndAnotherEnter", "\r\n\r", "\r"},
                                           AnswerEndCase{"AKeyFirst", "d\r", "d\r"}),
                         [](const auto& info) { return std::string(info.param.Name); });

using host::Stage;

struct StepCase {
  const char* Name;
  host::LineKind Kind;
  std::vector<Stage> Path;  // from a new call, each step allowed
  Stage Refused;            // a step then refused
};

// GoogleTest finds this by argument-dependent lookup and names the case in its messages, instead
// of dumping the bytes of the struct.
void PrintTo(const StepCase& c, std::ostream* os) {
  *os << c.Name;
}

class CallStage : public ::testing::TestWithParam<StepCase> {};

// The log goes into a pipe and is compared with the lines built from the path. The comparison
// comes after the repeated and the refused step, so a line logged by either of them would fail the
// test.
TEST_P(CallStage, StepsOnlyAsTheTableAllowsWithALogLineForEach) {
  const StepCase& steps = GetParam();
  int ends[2];
  // The write end stays open during the read below, so without O_NONBLOCK an empty pipe would hang
  // the test instead of failing it.
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  const pc::UniqueFd readEnd(ends[0]);
  const pc::UniqueFd writeEnd(ends[1]);
  const host::SystemClock clock;
  host::HostLog log(clock, writeEnd.Get());
  host::Call call;
  call.Kind = steps.Kind;
  call.Node = 4;
  std::string expected;
  Stage at = Stage::New;
  for (Stage next : steps.Path) {
    call.MoveTo(next, log);
    expected += std::string("node 4: ") + host::StageName(at) + " -> " + host::StageName(next);
    at = next;
  }
  call.MoveTo(at, log);  // the stage it is at: no step, no line
  // A refused step must throw and also leave the stage as it was, which the next line checks.
  EXPECT_THROW(call.MoveTo(steps.Refused, log), std::logic_error);
  EXPECT_EQ(call.At(), at);
  char bytes[4096];
  const ssize_t got = ::read(readEnd.Get(), bytes, sizeof bytes);
  std::string lines;
  // A failed read gives -1, which is taken as no bytes; as a string length it would be huge.
  for (const std::string& line : bbs::TextLines(std::string(bytes, got > 0 ? got : 0))) {
    // The 15 is the length of the searched prefix with its blank; cutting there also removes
    // whatever stands before it on the line.
    lines += line.substr(line.find("keepwell-host: ") + 15);
  }
  EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CallStage,
    ::testing::Values(
        StepCase{"TelnetThroughTheDoorTwice",
                 host::LineKind::Telnet,
                 {Stage::AskName, Stage::AskAnsi, Stage::AskUtf8, Stage::Menu, Stage::OpeningDoor,
                  Stage::InDoor, Stage::Menu, Stage::OpeningDoor, Stage::InDoor, Stage::Closing},
                 Stage::Menu},
        StepCase{"TelnetNeverWaitsForACall",
                 host::LineKind::Telnet,
                 {Stage::AskName},
                 Stage::WaitingForCall},
        StepCase{"NoDoorBeforeTheMenu",
                 host::LineKind::Telnet,
                 {Stage::AskName, Stage::AskAnsi},
                 Stage::InDoor},
        StepCase{"SerialBackToWaitingFromTheDoor",
                 host::LineKind::Serial,
                 {Stage::WaitingForCall, Stage::AskName, Stage::AskAnsi, Stage::AskUtf8,
                  Stage::Menu, Stage::OpeningDoor, Stage::InDoor, Stage::WaitingForCall},
                 Stage::Menu}),
    [](const auto& info) { return std::string(info.param.Name); });

// Three minutes are 180 seconds. An exact half goes to the even minute: after 30 s 2.5 minutes are
// left and count as 2, after 90 s 1.5 also count as 2, and after 150 s 0.5 counts as 0. That is
// why the time is up with 30 seconds still on the clock, at 180 - 30 = 150.
TEST(CallerTime, IsRoundedAsTheDoorRoundsItAndUpAtHalfAMinute) {
  host::Call call;
  call.MinutesAtLogon = 3;
  const host::Clock::time_point logon{};
  call.LogonTime = logon;
  // clang-format off
  const std::vector<std::pair<int, int>> minutesAfter = {
      {0, 3}, {29, 3}, {30, 2}, {89, 2}, {90, 2}, {91, 1}, {149, 1}, {150, 0}, {151, 0},
  };
  // clang-format on
  for (const auto& [seconds, minutes] : minutesAfter) {
    EXPECT_EQ(call.MinutesLeft(logon + std::chrono::seconds(seconds)), minutes) << seconds << " s";
  }
  EXPECT_EQ(call.TimeUpAt(), logon + std::chrono::seconds(150));
  call.Credit = -2;  // the door took two minutes
  // The credit is added to the minutes at log-on: 180 - 120 - 30 = 30.
  EXPECT_EQ(call.TimeUpAt(), logon + std::chrono::seconds(30));
}

struct DoorCountCase {
  const char* Name;
  int EnteredAfter;  // seconds after the log-on
  int Ran;           // seconds in the door
  int Credit;
  int64_t SecondsLeftAfter;
};

class DoorsCount : public ::testing::TestWithParam<DoorCountCase> {};

// Two counts compete after the door: the whole minutes it was given less the time it ran, and the
// host's own seconds since the log-on. The lower one must hold, so that rounding never gives the
// caller time.
TEST_P(DoorsCount, HoldsWhereItIsLowerThanTheHosts) {
  const DoorCountCase& c = GetParam();
  host::Call call;
  call.MinutesAtLogon = 10;
  const host::Clock::time_point logon{};
  call.LogonTime = logon;
  const auto entered = logon + std::chrono::seconds(c.EnteredAfter);
  // Taken before the credit is added below; afterwards the minutes would already contain it, and
  // it would count twice.
  const auto minutesAtEntry = static_cast<int16_t>(call.MinutesLeft(entered));
  const auto ended = entered + std::chrono::seconds(c.Ran);
  call.Credit += c.Credit;
  call.TakeDoorsCount(minutesAtEntry, c.Credit, std::chrono::seconds(c.Ran), ended);
  EXPECT_EQ(call.SecondsLeft(ended), c.SecondsLeftAfter);
}

// The log-on gives 600 seconds. Entered after 40 s, 560 are left and the door gets 9 minutes: 540
// - 60 = 480 is below the host's 500. Entered after 20 s, the door gets 10 minutes, and its 540 is
// above the host's 520, which stays. A deposit of 4 minutes takes 240 seconds from both counts, so
// the same one wins: 240 against 260, and 280 against 300.
INSTANTIATE_TEST_SUITE_P(
    Entries, DoorsCount,
    ::testing::Values(
        // 9.33 minutes give the door 9: the door's count is the caller's.
        DoorCountCase{"TheDoorRoundedDown", 40, 60, 0, 540 - 60},
        // 9.67 minutes give the door 10: the host's count stays, the 20 s are not given.
        DoorCountCase{"TheDoorRoundedUp", 20, 60, 0, 600 - 80},
        DoorCountCase{"ADepositAfterRoundingDown", 40, 60, -4, 300 - 60},
        DoorCountCase{"ADepositAfterRoundingUp", 20, 60, -4, 360 - 80}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
