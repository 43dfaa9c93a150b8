// The host's own small readers and rules: the time credit of DOOR.SYS line 42, the name key
// that keeps callers off the sysop's account, and the Enter after a one-key answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/hostbbs.h"
#include "host/hostcall.h"

namespace {

struct CreditCase {
  const char* Name;
  std::string Line;
  std::optional<int16_t> Credit;
};

class TimeCredit : public ::testing::TestWithParam<CreditCase> {};

TEST_P(TimeCredit, IsAWholeNumberOfMinutesAsTheDoorWritesIt) {
  EXPECT_EQ(host::ParseTimeCredit(GetParam().Line), GetParam().Credit);
}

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

struct NameCase {
  const char* Name;
  std::string Typed;
  std::string Key;
};

class NameKeys : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameKeys, MatchWhereTheDoorWouldMatchAndWhereTheyLookAlike) {
  EXPECT_EQ(host::NameKey(GetParam().Typed), GetParam().Key);
}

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

TEST_P(AnswerEnds, TakeTheEnterAfterAOneKeyAnswer) {
  host::AnswerEnd end;
  end.Expect();
  std::string kept;
  for (char key : GetParam().After) {
    if (!end.Drops(key)) kept += key;
  }
  EXPECT_EQ(kept, GetParam().Kept);
}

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

}  // namespace
