// High/Low Dice: the bet limits by the minutes left, the answers the prompts take, the dice
// pictures, the win and loss lines with their settlement, free play, the tick delay, and a
// seeded play compared cell by cell.
#include "games/dice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "door/door.h"
#include "door/random.h"
#include "games/pause.h"
#include "games/screen_expect.h"
#include "support/bare.h"
#include "support/rig.h"

namespace {

using namespace games_test;

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The two dice of the tenth roll from a generator seeded with `seed`: the twentieth and
// nineteenth draws of 1 to 6.
std::pair<int16_t, int16_t> TenthRoll(const std::string& seed) {
  // One door serves all calls, since SeedForTotal may try many seeds. Reseeding before each replay
  // makes the draws left over from earlier calls irrelevant.
  static rig::BareDoor scratch;
  RandomSeed(scratch.door, seed);
  std::pair<int16_t, int16_t> dice;
  // Each pass overwrites the pair, so after ten rolls only the last two of the twenty draws
  // remain.
  for (int roll = 1; roll <= 10; ++roll) {
    dice.first = GetRand(scratch.door, 1, 6);
    dice.second = GetRand(scratch.door, 1, 6);
  }
  return dice;
}

// The first of the seed texts "dice 0", "dice 1", ... whose tenth roll totals `total`.
std::string SeedForTotal(int total) {
  // The search has no upper limit. It can end only for totals two dice can show, 2 to 12, and
  // would run forever for any other.
  for (int n = 0;; ++n) {
    const std::string seed = "dice " + std::to_string(n);
    const auto [first, second] = TenthRoll(seed);
    if (first + second == total) return seed;
  }
}

class DiceTest : public ::testing::Test {
 protected:
  DiceTest() {
    Door& d = bare.door;
    d.State.UserName = "JOHN SMITH";
    d.State.BbsDirectory = bare.Dir;
    for (int n = 1; n <= 52; ++n) d.DropFileLines[n] = "0";
    d.Config.TimeBank = 120;
    d.Config.MaxTime = 180;
    d.EventsActive = "N";
    // An empty DOOR.SYS lets a test tell whether the door wrote the file at all.
    bare.Write("DOOR.SYS", "");
  }

  // Each answer is typed when the door next waits for a key, and ends with Enter.
  void Answers(const std::vector<std::string>& answers) {
    // The answers are queued before the game runs and are used up in order, so each test has to
    // supply one for each prompt it will meet.
    for (const std::string& answer : answers) bare.Keys(answer + "\r");
  }

  int Play() {
    return bare.Run([](Door& d) { PlayHighLowDice(d); });
  }

  std::string Row(int row) const { return Trimmed(bare.Row(row)); }
  // The bet, result and win lines, from column 22.
  std::string Line(int row) const {
    const std::string text = Row(row);
    // Column 22 is index 21. Trimmed rows can be shorter than that, and substr would throw on a
    // start beyond the end, so such a row gives an empty text.
    return text.size() > 21 ? text.substr(21) : "";
  }

  rig::BareDoor bare;
};

struct LimitCase {
  int16_t MinutesLeft;
  const char* Limits;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.MinutesLeft << " minutes left";
}

class DiceLimitTest : public DiceTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DiceLimitTest, BetPromptOffersTheLimitsForTheMinutesLeft) {
  const LimitCase& c = GetParam();
  bare.door.State.MinutesAtEntry = c.MinutesLeft;
  // Leaving at the first prompt keeps the prompt on the screen, with the typed Q at its end, which
  // is why the expected row ends in Q.
  Answers({"Q"});
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Row(22), "[" + std::to_string(c.MinutesLeft) + " mins] High/Low Dice Enter Bet [" +
                         c.Limits + "], [F]unsies, [Q]uit : Q");
}

// In these cases the upper limit is the minutes left less 5, but at most 10, and the lower is 5
// less than the upper, but at least 1. With 14 minutes that gives 9 and 4, with 7 it gives 2 and
// 1. A lost bet therefore leaves at least 5 minutes.
INSTANTIATE_TEST_SUITE_P(MinutesLeft, DiceLimitTest,
                         ::testing::Values(LimitCase{60, "5-10"}, LimitCase{15, "5-10"},
                                           LimitCase{14, "4-9"}, LimitCase{11, "1-6"},
                                           LimitCase{7, "1-2"}, LimitCase{6, "1-1"}),
                         [](const auto& info) {
                           return std::to_string(info.param.MinutesLeft) + "MinutesLeft";
                         });

TEST_F(DiceTest, FiveMinutesLeftDoesNotEnterTheGame) {
  bare.door.State.MinutesAtEntry = 5;
  // This key is for the wait after the message. The empty row 22 shows that the bet prompt was not
  // drawn.
  bare.Keys(" ");
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Row(2), "You Must Have More Than 5 Minutes Remaining In Order To Play...");
  EXPECT_EQ(Row(22), "");
}

TEST_F(DiceTest, BetsOutsideTheLimitsOrNotANumberAskAgainSilently) {
  // With 60 minutes the limits are 5 to 10, so 12 and 0 are refused for their size and X for not
  // being a number. 7 is accepted, and the Q then answers the next prompt, the one for the call.
  Answers({"12", "0", "X", "7", "Q"});
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Row(22), "[60 mins] Betting 7 Minutes [H]igh, [L]ow, [7] Or [Q]uit : Q");
  // An empty row below the prompt shows that the refusals left no message there.
  EXPECT_EQ(Row(23), "");
}

TEST_F(DiceTest, CallsOtherThanHighLowSevenOrQuitAskAgain) {
  bare.door.State.MinutesAtEntry = 11;
  // X and 9 are both refused as calls, so the same prompt is still there when Q comes. The bet of
  // 1 also checks the singular Minute.
  Answers({"1", "X", "9", "Q"});
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Row(22), "[11 mins] Betting 1 Minute [H]igh, [L]ow, [7] Or [Q]uit : Q");
  // No bet line was drawn, so leaving at the call prompt rolls nothing.
  EXPECT_EQ(Line(16), "");
}

TEST_F(DiceTest, FreePlayInLowerCaseRollsAndSettlesNothing) {
  const std::string seed = SeedForTotal(9);
  RandomSeed(bare.door, seed);
  Answers({"f", "h", "q"});
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Line(16), "Your Bet : 0 Minutes On The High");
  EXPECT_EQ(Line(17), "  Result : 9 - High");
  EXPECT_EQ(Line(18), "");
  EXPECT_EQ(bare.door.State.MinutesAtEntry, 60);
  EXPECT_EQ(bare.door.DropFileLines[42], "0");
  EXPECT_EQ(bare.Read("DOOR.SYS"), "") << "nothing written";
  EXPECT_EQ(Row(22), "[60 mins] High/Low Dice Enter Bet [5-10], [F]unsies, [Q]uit : Q");
}

// Change is the signed number of minutes the play should add to the time left. Total picks a seed
// whose tenth roll gives that sum.
struct PlayCase {
  const char* Name;
  int16_t MinutesLeft;
  int Total;
  const char* Bet;
  const char* Call;
  const char* BetLine;
  const char* ResultLine;
  const char* WinLine;
  int Change;
};

void PrintTo(const PlayCase& c, std::ostream* os) {
  *os << c.Name;
}

// The totals 6, 7 and 8 sit around the borders between the calls. A 7 loses for both High and Low
// and pays three for one on Seven, so a bet of 1 wins 3. The bets of 1 and 2 need the case of 11
// minutes, since 60 minutes would refuse anything under 5.
const PlayCase kPlays[] = {
    {"OneOnSevenWinsThree", 11, 7, "1", "7", "Your Bet : 1 Minute On The Seven",
     "  Result : 7 - Seven", " You Win : 3 Minutes", 3},
    {"OneOnHighLosesOnSeven", 11, 7, "1", "H", "Your Bet : 1 Minute On The High",
     "  Result : 7 - Seven", "You Lose : 1 Minute", -1},
    {"TwoOnLowLosesOnSeven", 11, 7, "2", "L", "Your Bet : 2 Minutes On The Low",
     "  Result : 7 - Seven", "You Lose : 2 Minutes", -2},
    {"EightIsHigh", 60, 8, "5", "H", "Your Bet : 5 Minutes On The High", "  Result : 8 - High",
     " You Win : 5 Minutes", 5},
    {"EightLosesOnSeven", 60, 8, "10", "7", "Your Bet : 10 Minutes On The Seven",
     "  Result : 8 - High", "You Lose : 10 Minutes", -10},
    {"SixIsLow", 60, 6, "6", "L", "Your Bet : 6 Minutes On The Low", "  Result : 6 - Low",
     " You Win : 6 Minutes", 6},
    {"SixLosesOnHigh", 60, 6, "6", "H", "Your Bet : 6 Minutes On The High", "  Result : 6 - Low",
     "You Lose : 6 Minutes", -6},
};

class DicePlayTest : public DiceTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(DicePlayTest, ResultAndWinningsAreShownAndSettled) {
  const PlayCase& c = GetParam();
  bare.door.State.MinutesAtEntry = c.MinutesLeft;
  // The seed fits only if the game draws nothing but its dice before the tenth roll. Another draw
  // in between would shift the sequence and change the total.
  RandomSeed(bare.door, SeedForTotal(c.Total));
  Answers({c.Bet, c.Call, "Q"});
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Line(16), c.BetLine);
  EXPECT_EQ(Line(17), c.ResultLine);
  EXPECT_EQ(Line(18), c.WinLine);
  EXPECT_EQ(bare.door.State.MinutesAtEntry, c.MinutesLeft + c.Change);
  EXPECT_EQ(bare.door.DropFileLines[42], std::to_string(c.Change));
  // The number is searched for with its line ends on both sides, so that a change of 5 is not
  // found inside a longer number such as 15.
  EXPECT_NE(bare.Read("DOOR.SYS").find("\r\n" + std::to_string(c.Change) + "\r\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Plays, DicePlayTest, ::testing::ValuesIn(kPlays),
                         [](const auto& info) { return std::string(info.param.Name); });

// 11 minutes less the lost 6 leave 5, which is too few for another round. The game must end by
// itself with the message, without a Q among the answers.
TEST_F(DiceTest, LossDownToFiveMinutesEndsTheGame) {
  bare.door.State.MinutesAtEntry = 11;
  RandomSeed(bare.door, SeedForTotal(8));
  Answers({"6", "L"});
  bare.Keys(" ");
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Line(18), "You Lose : 6 Minutes");
  EXPECT_EQ(Row(20), "You Must Have More Than 5 Minutes Remaining In Order To Play...");
  EXPECT_EQ(bare.door.State.MinutesAtEntry, 5);
  // An empty script shows that the game took both answers and the key for the closing message.
  EXPECT_TRUE(bare.Platform.Script.empty());
}

// The die at column 27 for each value: rows 7 to 11.
struct DieCase {
  int16_t Value;
  const char* Pips[3];
};

// The values 0 and 7 lie outside a die's range and must give a blank face instead of stray pips.
const DieCase kDice[] = {
    {0, {"       ", "       ", "       "}}, {1, {"       ", "   O   ", "       "}},
    {2, {"O      ", "       ", "      O"}}, {3, {"O      ", "   O   ", "      O"}},
    {4, {"O     O", "       ", "O     O"}}, {5, {"O     O", "   O   ", "O     O"}},
    {6, {"O     O", "O     O", "O     O"}}, {7, {"       ", "       ", "       "}},
};

// A die is 9 columns wide and 5 rows high: a top and a bottom edge on rows 7 and 11, and between
// them three rows of 7 columns of pips with one column at each side. Without colour the sides have
// to be drawn with characters.
TEST_F(DiceTest, PlainCallersSeeHalfBlockFramesWithPips) {
  for (const DieCase& c : kDice) {
    bare.Run([&](Door& d) {
      DrawDieFrame(d, 27);
      DrawDieFace(d, 7, 27, c.Value);
    });
    ExpectedScreen want;
    want.At(7, 27, std::string(9, '\xDC'), kWhite).At(11, 27, std::string(9, '\xDF'), kWhite);
    for (int line = 0; line < 3; ++line) {
      want.At(8 + line, 27, "\xDD" + std::string(c.Pips[line]) + "\xDE", kWhite);
    }
    // Compare returns an empty text when the cells agree. Rows 7 to 11 are the only ones checked,
    // as nothing but the die was asked for.
    EXPECT_EQ(want.Compare(bare.Machine.video, 7, 11), "") << "value " << c.Value;
  }
}

TEST_F(DiceTest, AnsiCallersSeeRedDiceWithWhitePips) {
  // With graphics on, the side columns are plain blanks in the colours of the face, where plain
  // callers get half blocks.
  bare.door.State.Graphics = 1;
  for (const DieCase& c : kDice) {
    bare.Run([&](Door& d) {
      DrawDieFrame(d, 41);
      DrawDieFace(d, 7, 41, c.Value);
    });
    ExpectedScreen want;
    want.At(7, 41, std::string(9, '\xDC'), kRed).At(11, 41, std::string(9, '\xDF'), kRed);
    for (int line = 0; line < 3; ++line) {
      want.At(8 + line, 41, " " + std::string(c.Pips[line]) + " ", kDieFace);
    }
    EXPECT_EQ(want.Compare(bare.Machine.video, 7, 11), "") << "value " << c.Value;
  }
}

TEST_F(DiceTest, RollDiceDrawsTwoFacesFromTwoDraws) {
  RandomSeed(bare.door, "two dice");
  // A second door with the same seed gives the two numbers to expect. They are drawn in separate
  // statements because the order in which function arguments are evaluated is not fixed, and the
  // left die must get the first draw.
  const auto expected = [] {
    rig::BareDoor other;
    RandomSeed(other.door, "two dice");
    const int16_t first = GetRand(other.door, 1, 6);
    const int16_t second = GetRand(other.door, 1, 6);
    return std::make_pair(first, second);
  }();
  int16_t total = 0;
  bare.Run([&](Door& d) { total = RollDice(d); });
  EXPECT_EQ(total, expected.first + expected.second);
  const std::string pips[7][3] = {{},
                                  {"       ", "   O   ", "       "},
                                  {"O      ", "       ", "      O"},
                                  {"O      ", "   O   ", "      O"},
                                  {"O     O", "       ", "O     O"},
                                  {"O     O", "   O   ", "O     O"},
                                  {"O     O", "O     O", "O     O"}};
  for (int line = 0; line < 3; ++line) {
    // substr counts from 0, so index 27 is column 28, the first column of pips inside the die that
    // starts at column 27. The second die starts at column 41 and is read the same way.
    EXPECT_EQ(bare.Row(8 + line).substr(27, 7), pips[expected.first][line]);
    EXPECT_EQ(bare.Row(8 + line).substr(41, 7), pips[expected.second][line]);
  }
}

TEST_F(DiceTest, WaitTicksWaitsBetweenNMinusOneAndNTicks) {
  // The braces keep each value an int16_t, so the list has a single type and matches what
  // WaitTicks is given.
  for (const int16_t n : {int16_t{0}, int16_t{1}, int16_t{9}}) {
    const uint32_t before = bare.Clock.Ticks();
    const int64_t sleepsBefore = bare.Platform.Sleeps;
    bare.Run([n](Door& d) { WaitTicks(d, n); });
    const uint32_t waited = bare.Clock.Ticks() - before;
    EXPECT_LE(bare.Platform.Sleeps - sleepsBefore, n) << "one sleep a tick, no polling";
    EXPECT_LE(waited, static_cast<uint32_t>(n)) << n << " ticks";
    // The 1 is added to the left side because the numbers are unsigned: n - 1 would wrap round to
    // a huge value when n is 0.
    EXPECT_GE(waited + 1, static_cast<uint32_t>(n)) << n << " ticks";
    if (n == 0) {
      EXPECT_EQ(waited, 0u);
    }
  }
}

// The count moves on the timer's own ticks (one each 65536 / 1193182 s), not on the clock's
// hundredths, and a wait ends on the first millisecond of the tick it waited for.
TEST_F(DiceTest, WaitTicksEndsOnTheTickItself) {
  // Starting 0, 30 and 70 ms after noon puts the first wait at different points within a tick.
  for (const int hundredths : {0, 3, 7}) {
    bare.Clock.Set(pc::LocalDateTime{2026, 12, 24, 12, 0, 0, hundredths});
    // A tick lasts about 54.9 ms, so its border falls at a different fraction of a millisecond
    // each time. Twenty ticks in a row try the rounding at many of these places.
    for (int tick = 0; tick < 20; ++tick) {
      const uint32_t before = bare.Clock.Ticks();
      bare.Run([](Door& d) { WaitTicks(d, 1); });
      ASSERT_EQ(bare.Clock.Ticks(), before + 1);
      // One millisecond back must land in the previous tick. If it does not, the wait went on past
      // the first millisecond of the new tick.
      bare.Clock.AdvanceMs(-1);
      ASSERT_EQ(bare.Clock.Ticks(), before) << "a millisecond late at tick " << before + 1;
      // Puts the clock back on the tick's first millisecond, so the next wait starts where this
      // one ended.
      bare.Clock.AdvanceMs(1);
    }
  }
  // Ticks at 0, 54.9, 109.9 and 164.8 ms past midnight.
  EXPECT_EQ(pc::Clock::MillisecondsToNextTick(0), 55);
  // The next tick is at 54.9 ms and the first whole millisecond within it is 55, one after 54.
  // From 55 the next is at 109.9, reached at 110, which is 55 ms away.
  EXPECT_EQ(pc::Clock::MillisecondsToNextTick(54), 1);
  EXPECT_EQ(pc::Clock::MillisecondsToNextTick(55), 55);
  EXPECT_EQ(pc::Clock::MillisecondsToNextTick(110), 55);
}

}  // namespace

namespace {

// The dice as an ANSI caller sees them: the red frame, the face, the pips of `value`.
void ExpectDie(ExpectedScreen& want, int col, int value) {
  // The rows are indexed by the value itself. Entry 0 holds null pointers, from which no string
  // can be made, so value must be 1 to 6.
  const char* pips[7][3] = {{},
                            {"       ", "   O   ", "       "},
                            {"O      ", "       ", "      O"},
                            {"O      ", "   O   ", "      O"},
                            {"O     O", "       ", "O     O"},
                            {"O     O", "   O   ", "O     O"},
                            {"O     O", "O     O", "O     O"}};
  want.At(7, col, std::string(9, '\xDC'), kRed).At(11, col, std::string(9, '\xDF'), kRed);
  for (int line = 0; line < 3; ++line) {
    want.At(8 + line, col, " " + std::string(pips[value][line]) + " ", kDieFace);
  }
}

enum class Line { Local, Remote };

// One seeded play through the main menu: a bet of 5 on the call that the tenth roll makes win,
// with MAXTIME 62 so that the win goes partly into the Time Vault. The screen at the next bet
// prompt is compared cell by cell, and DOOR.SYS and VAULTUSR.DAT afterwards.
void PlaySeededGame(Line line) {
  // The dice are worked out from the seed and not written down, so the expected call, texts and
  // amounts below follow whatever the tenth roll gives.
  const std::string seed = "keepwell dice";
  const auto [first, second] = TenthRoll(seed);
  const int total = first + second;
  const std::string call = total > 7 ? "H" : total < 7 ? "L" : "7";
  const std::string callName = total > 7 ? "High" : total < 7 ? "Low" : "Seven";
  // The bet is 5 minutes, so Seven brings 15 and the other calls 5.
  const int won = total == 7 ? 15 : 5;
  // The caller starts with 60 minutes and may hold 62. A win of 5 would make 65, so 3 go to the
  // vault and 2 stay with him; a win of 15 sends 13 to the vault and again leaves 2.
  const int toVault = 60 + won - 62;

  rig::DoorRig rig;
  rig.Config[7] = "MAXTIME = 62";
  if (line == Line::Remote) rig.Remote();
  pc::Video atPrompt;
  const auto type = [&](const std::string& text) {
    if (line == Line::Remote) {
      rig.Caller(text);
    } else {
      rig.Keys(text);
    }
  };
  // The seeding is a step in the script ahead of the first key, so draws made while the door
  // starts up do not move the tenth roll.
  rig.Do([&](Door& d) { RandomSeed(d, seed); });
  // H picks the game from the main menu and the next two answers are the bet and the call. Of the
  // two Qs further down, the first leaves the game and the second the door.
  type("H\r");
  type("5\r");
  type(call + "\r");
  // The screen is copied before the Q is typed, because the main menu drawn afterwards would
  // replace it.
  rig.Do([&](Door& d) { atPrompt = d.Pc.video; });
  type("Q\r");
  type("Q\r");
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);

  ExpectedScreen want;
  want.At(3, 18, "Place Your Bet On High (8-12), Low (2-6), Or 7.", kBrightCyan);
  want.At(4, 3, "Low & High Pay 1-1 Odds.  7 Pays 3-1 Odds.  The Dice Roll 10 Times Then Stop.",
          kBrightCyan);
  const std::string rule(13, '\xCD');
  const std::string blanks(13, ' ');
  want.At(6, 24, "\xC9" + rule + "\xCB" + rule + "\xBB", kBlue);
  // The box is laid down blank first and the dice are then put over it, so the order of these
  // calls matters: the other way round the blanks would wipe out the dice.
  for (int row = 7; row <= 11; ++row) {
    want.At(row, 24, "\xBA" + blanks + "\xBA" + blanks + "\xBA", kBlue);
  }
  want.At(12, 24, "\xC8" + rule + "\xCA" + rule + "\xBC", kBlue);
  ExpectDie(want, 27, first);
  ExpectDie(want, 41, second);
  want.At(16, 22, "Your Bet", kBrightCyan).At(16, 30, " : ", kWhite).At(16, 33, "5", kBrightWhite);
  want.At(16, 34, " Minutes On The ", kBrightGreen).At(16, 50, callName, kBrightWhite);
  want.At(17, 22, "  Result", kBrightCyan).At(17, 30, " : ", kWhite);
  const std::string totalText = std::to_string(total);
  // The total can have one or two digits, so everything after it on the line is placed by the
  // length of its text.
  const int after = 33 + static_cast<int>(totalText.size());
  want.At(17, 33, totalText, kBrightWhite).At(17, after, " - ", kWhite);
  want.At(17, after + 3, callName, kBrightWhite);
  const std::string wonText = std::to_string(won);
  want.At(18, 22, " You Win", kBrightCyan)
      .At(18, 30, " : ", kWhite)
      .At(18, 33, wonText, kBrightWhite);
  want.At(18, 33 + static_cast<int>(wonText.size()), " Minutes", kBrightGreen);
  want.At(19, 1, "Your Added Time Would Put You Over The Maximum Allowable Time.", kBrightMagenta);
  want.At(20, 1, std::to_string(toVault) + " Minute(s) Added To Your Account.", kBrightMagenta);
  // The time shown is 62, the maximum, and not 60 plus the whole win. TimeLeft gives the column
  // where the rest of the prompt begins.
  int col = want.TimeLeft(22, 1, 62);
  // Puts one coloured piece on the prompt row and moves col past it, so the pieces must be given
  // from left to right.
  const auto piece = [&](std::string_view text, uint8_t attr) {
    want.At(22, col, text, attr);
    col += static_cast<int>(text.size());
  };
  piece("High/Low Dice ", kBrightGreen);
  piece("Enter Bet [", kBrightYellow);
  // 62 minutes left allow the full range of bets, 5 to 10.
  piece("5", kBrightRed);
  piece("-", kBrightYellow);
  piece("10", kBrightRed);
  piece("], [", kBrightYellow);
  piece("F", kBrightRed);
  piece("]unsies, [", kBrightYellow);
  piece("Q", kBrightRed);
  piece("]uit : ", kBrightYellow);

  EXPECT_EQ(want.Compare(atPrompt), "") << Rows(atPrompt);
  if (line == Line::Remote) {
    // The caller's screen up to the main menu drawn again after the game, with the Q typed.
    piece("Q", kBrightWhite);
    const std::string& bytes = result.CallerBytes;
    // Clearing the screen would wipe the game, so the bytes are cut before the last clear sequence
    // and only what came before it is replayed.
    const pc::Video caller = ScreenOf(bytes.substr(0, bytes.rfind("\x1b[2J")));
    EXPECT_EQ(want.Compare(caller), "") << Rows(caller);
  }

  // What stays with the caller is the win less the vault's part, 2 minutes whichever way the dice
  // fall, and this is the change DOOR.SYS has to carry.
  ExpectFilesAfterPlay(rig, std::to_string(won - toVault), toVault);
}

TEST(DiceGameTest, SeededPlayOnTheLocalScreen) {
  PlaySeededGame(Line::Local);
}

TEST(DiceGameTest, SeededPlayOverTheLine) {
  PlaySeededGame(Line::Remote);
}

}  // namespace

namespace {

TEST(DiceGameTest, PlainCallerSeesHalfBlockDiceWithoutColours) {
  const std::string seed = "plain dice";
  const auto [first, second] = TenthRoll(seed);
  rig::DoorRig rig;
  rig.Remote(false);
  rig.Do([&](Door& d) { RandomSeed(d, seed); });
  // The bet is free, so no win line or vault message depends on the roll, and the call of L is
  // good whatever the total.
  rig.Caller("H\r").Caller("F\r").Caller("L\r").Caller("Q\r").Caller("Q\r");
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.CallerBytes.find("\x1b[0;"), std::string::npos) << "no colour sequences";

  const std::string& bytes = result.CallerBytes;
  // A caller without ANSI gets a form feed where the others get the clear sequence, so the last
  // form feed marks the end of the game's screen.
  const pc::Video caller = ScreenOf(bytes.substr(0, bytes.rfind('\x0c')));
  const char* pips[7][3] = {{},
                            {"       ", "   O   ", "       "},
                            {"O      ", "       ", "      O"},
                            {"O      ", "   O   ", "      O"},
                            {"O     O", "       ", "O     O"},
                            {"O     O", "   O   ", "O     O"},
                            {"O     O", "O     O", "O     O"}};
  ExpectedScreen want;
  const std::string blanks(13, ' ');
  // The rows of the box are expected in white like the dice, as no colour reaches this caller.
  for (int row = 7; row <= 11; ++row) {
    want.At(row, 24, "\xBA" + blanks + "\xBA" + blanks + "\xBA", kWhite);
  }
  // The left die shows the first draw of the tenth roll and the right die the second, with half
  // blocks at the sides as there is no coloured face to mark the edge.
  for (const auto& [col, value] : {std::pair{27, first}, std::pair{41, second}}) {
    want.At(7, col, std::string(9, '\xDC'), kWhite).At(11, col, std::string(9, '\xDF'), kWhite);
    for (int line = 0; line < 3; ++line) {
      want.At(8 + line, col, "\xDD" + std::string(pips[value][line]) + "\xDE", kWhite);
    }
  }
  EXPECT_EQ(want.Compare(caller, 7, 11), "") << Rows(caller, 7, 11);
}

}  // namespace
