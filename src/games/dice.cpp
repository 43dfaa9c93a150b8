/*
 * Plays High/Low Dice for minutes of the caller's time. PlayHighLowDice draws the table once, then
 * loops: it works out the bet limits, asks for a bet and a call, draws ten rolls, shows them, and
 * settles on the tenth. The outcome is fixed before the first roll is shown, so a call that ends
 * during the display is settled with the same winnings. The Show functions write to fixed rows, 16
 * to 18 for the play and 22 for the prompts, and the dice sit in rows 7 to 11.
 */
#include "games/dice.h"

#include <array>
#include <string>
#include <string_view>

#include "door/door.h"
#include "door/keys.h"
#include "door/log.h"
#include "door/number.h"
#include "door/palette.h"
#include "door/random.h"
#include "door/terminal.h"
#include "frame/prompt.h"
#include "games/gamescreen.h"
#include "games/pause.h"
#include "games/settle.h"

namespace {

using namespace gamescreen;
using namespace palette;

constexpr std::string_view kFace = palette::kBrightWhiteOnRed;

// The left columns of the two 9-wide dice. The box has its walls in columns 24, 38 and 52, so dice
// at 27 to 35 and 41 to 49 leave two blanks on either side.
constexpr int16_t kFirstDie = 27;
constexpr int16_t kSecondDie = 41;

// The five pip rows, and the three rows of each value from 1 to 6.
enum Pips { kBlank, kLeft, kCentre, kRight, kBoth };
constexpr std::array<std::string_view, 5> kPipRows = {"       ", "O      ", "   O   ", "      O",
                                                      "O     O"};
// Entry 0 is blank, so that a die's value is its own index.
constexpr std::array<std::array<Pips, 3>, 7> kFaces = {{{kBlank, kBlank, kBlank},
                                                        {kBlank, kCentre, kBlank},
                                                        {kLeft, kBlank, kRight},
                                                        {kLeft, kCentre, kRight},
                                                        {kBoth, kBlank, kBoth},
                                                        {kBoth, kCentre, kBoth},
                                                        {kBoth, kBoth, kBoth}}};

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

// "s" after " Minute" unless the number is 1.
std::string_view Plural(int16_t minutes) {
  return minutes == 1 ? "" : "s";
}

// Anything but H or L counts as Seven, so "Q" must be dealt with before this is called.
std::string_view CallName(const std::string& call) {
  if (call == "H") return "High";
  if (call == "L") return "Low";
  return "Seven";
}

void DrawRules(Door& door) {
  Colour(door, kBrightCyan);
  Text(door, Repeat(' ', 17) + "Place Your Bet On High (8-12), Low (2-6), Or 7.");
  NewLines(door, 1);
  Text(door, Repeat(' ', 2) +
                 "Low & High Pay 1-1 Odds.  7 Pays 3-1 Odds.  The Dice Roll 10 Times Then Stop.");
  NewLines(door, 1);
}

// The walls stand in rows 7 to 11, exactly the five rows a die frame takes, between the rules in
// rows 6 and 12.
void DrawBox(Door& door) {
  const std::string rule = Repeat('\xCD', 13);
  const std::string blanks = Repeat(' ', 13);
  Colour(door, kBlue);
  PositionCursor(door, 6, 24);
  Text(door, "\xC9" + rule + "\xCB" + rule + "\xBB");
  for (int16_t row = 7; row <= 11; ++row) {
    PositionCursor(door, row, 24);
    Text(door, "\xBA" + blanks + "\xBA" + blanks + "\xBA");
  }
  PositionCursor(door, 12, 24);
  Text(door, "\xC8" + rule + "\xCA" + rule + "\xBC");
}

// The bet limits by the minutes left: 5 to 10, lowered so that 5 minutes stay with the caller.
void BetLimits(Door& door, int16_t& minBet, int16_t& maxBet) {
  CheckTime(door);
  const int16_t minutesLeft = door.State.MinutesLeft;
  maxBet = 10;
  // With 30 minutes left the limits are 5 and 10; with 12 they are 2 and 7; with 6 the highest is
  // 1, and the lowest, worked out as -4, is raised to 1.
  if (minutesLeft - 5 < 10) maxBet = static_cast<int16_t>(minutesLeft - 5);
  minBet = 5;
  if (maxBet < 10) minBet = static_cast<int16_t>(maxBet - 5);
  if (minBet < 1) minBet = 1;
}

// Gives back the raw answer: the caller of this function tells "Q", "F" and a number apart and
// checks the number against the limits. The colour is set again after ShowTimeLeft so that the
// game's name does not depend on the colour left behind there.
std::string AskBet(Door& door, int16_t minBet, int16_t maxBet) {
  PositionCursor(door, 22, 1);
  Colour(door, kBrightGreen);
  ClearToEol(door);
  ShowTimeLeft(door);
  Colour(door, kBrightGreen);
  Text(door, "High/Low Dice ");
  return AskBetChoices(door, "Enter Bet [", minBet, maxBet);
}

// Returns only "H", "L", "7" or "Q"; any other input, an empty one included, has the whole prompt
// line redrawn and asked again.
std::string AskCall(Door& door, int16_t bet) {
  for (;;) {
    PositionCursor(door, 22, 1);
    Colour(door, kWhite);
    ClearToEol(door);
    ShowTimeLeft(door);
    Colour(door, kBrightGreen);
    Text(door, "Betting ");
    Colour(door, kBrightWhite);
    Text(door, IntToText(bet));
    Colour(door, kBrightGreen);
    Text(door, " Minute");
    Text(door, Plural(bet));
    Choice(door, " [", "H");
    Choice(door, "]igh, [", "L");
    Choice(door, "]ow, [", "7");
    Choice(door, "] Or [", "Q");
    Colour(door, kBrightYellow);
    Text(door, "]uit : ");
    std::string call = InputText(door, 1);
    if (call == "H" || call == "L" || call == "7" || call == "Q") return call;
  }
}

void ShowBetLine(Door& door, int16_t bet, const std::string& call) {
  PositionCursor(door, 16, 22);
  Colour(door, kBrightCyan);
  Text(door, "Your Bet");
  Colour(door, kWhite);
  Text(door, " : ");
  Colour(door, kBrightWhite);
  Text(door, IntToText(bet));
  Colour(door, kBrightGreen);
  Text(door, " Minute");
  Text(door, Plural(bet));
  Text(door, " On The ");
  Colour(door, kBrightWhite);
  Text(door, CallName(call));
  NewLines(door, 1);
}

void ShowResultLine(Door& door, int16_t total) {
  PositionCursor(door, 17, 22);
  Colour(door, kBrightCyan);
  Text(door, "  Result");
  Colour(door, kWhite);
  Text(door, " : ");
  Colour(door, kBrightWhite);
  Text(door, IntToText(total));
  Colour(door, kWhite);
  Text(door, " - ");
  Colour(door, kBrightWhite);
  Text(door, total > 7 ? "High" : total < 7 ? "Low" : "Seven");
  NewLines(door, 1);
}

// The net change in minutes, not the stake plus a prize. A bet of 5 on "7" gives 15 when the total
// is 7 and -5 otherwise; a total of 7 loses for both High and Low.
int16_t Winnings(int16_t bet, const std::string& call, int16_t total) {
  if (total > 7) return call == "H" ? bet : static_cast<int16_t>(-bet);
  if (total < 7) return call == "L" ? bet : static_cast<int16_t>(-bet);
  return call == "7" ? static_cast<int16_t>(3 * bet) : static_cast<int16_t>(-bet);
}

// Takes a signed amount that is not 0, as it is called only for a real bet; the sign picks the
// words and the minutes are shown without it.
void ShowWinningsLine(Door& door, int16_t winnings) {
  const int16_t minutes = static_cast<int16_t>(winnings < 0 ? -winnings : winnings);
  PositionCursor(door, 18, 22);
  Colour(door, kBrightCyan);
  Text(door, winnings > 0 ? " You Win" : "You Lose");
  Colour(door, kWhite);
  Text(door, " : ");
  Colour(door, kBrightWhite);
  Text(door, IntToText(minutes));
  Colour(door, kBrightGreen);
  Text(door, " Minute");
  if (minutes > 1) Text(door, "s");
  NewLines(door, 1);
}

}  // namespace

void PlayHighLowDice(Door& door) {
  if (CheckPlayTime(door) == 1) return;
  ClearScreen(door);
  NewLines(door, 2);
  DrawRules(door);
  DrawBox(door);
  DrawDieFrame(door, kFirstDie);
  DrawDieFrame(door, kSecondDie);

  for (;;) {
    int16_t minBet = 0;
    int16_t maxBet = 0;
    BetLimits(door, minBet, maxBet);
    const std::string answer = AskBet(door, minBet, maxBet);
    if (answer == "Q") return;
    // The answer "F" keeps the bet at 0: the dice roll and the result is shown, but no winnings
    // are shown, noted or settled.
    int16_t bet = 0;
    if (answer != "F") {
      // Two characters at most: the value always fits.
      bet = ToInt16(ReadNumber(answer));
      // Starting the loop again also works out the limits afresh, since minutes may have passed at
      // the prompt.
      if (bet < minBet || bet > maxBet) continue;
    }

    const std::string call = AskCall(door, bet);
    if (call == "Q") return;
    // The call is made: the play is staked, and its ten rolls are drawn now as the roll draws
    // them, so that whatever ends the call while they are shown, the tenth settles the play.
    std::array<DiceRoll, 10> rolls{};
    for (DiceRoll& roll : rolls) roll = DrawRoll(door);
    const int16_t total = rolls.back().Total();
    const int16_t winnings = bet > 0 ? Winnings(bet, call, total) : int16_t{0};
    // Shared by the normal end and the ProgramEnd handler, so that both note the play in the same
    // words.
    const auto notePlay = [&] {
      NotePlay(door, "dice", bet,
               "called " + std::string(CallName(call)) + ", rolled " + std::to_string(total));
    };
    bool settled = false;
    int16_t mustLeave = 0;
    try {
      // Wipes the bet, result and winnings lines of the play before, which would otherwise stand
      // beside the new roll.
      for (int16_t row = 16; row <= 21; ++row) {
        PositionCursor(door, row, 1);
        ClearToEol(door);
      }
      ShowBetLine(door, bet, call);

      PositionCursor(door, 14, 1);
      Colour(door, kBrightRed);
      Text(door, Repeat(' ', 26) + "The Dice Are Rolling...");
      SetCursorShape(door, 0);
      for (const DiceRoll& roll : rolls) {
        // Redrawing the frames blanks the old pips for 9 ticks, so that even the same numbers
        // twice running are seen as a new roll.
        DrawDieFrame(door, kFirstDie);
        DrawDieFrame(door, kSecondDie);
        WaitTicks(door, 9);
        ShowRoll(door, roll);
        WaitTicks(door, 9);
      }
      SetCursorShape(door, 1);
      Colour(door, kWhite);
      PositionCursor(door, 14, 1);
      ClearToEol(door);
      ShowResultLine(door, total);

      if (bet > 0) {
        ShowWinningsLine(door, winnings);
        notePlay();
        // Set before SettleWager, not after it: if the call ends inside SettleWager, the handler
        // below must not settle the same winnings a second time.
        settled = true;
        SettleWager(door, winnings, mustLeave);
      }
    } catch (const ProgramEnd&) {
      // The call ended within the play: settled as the play would have been.
      if (bet > 0 && !settled) {
        notePlay();
        SettleUnseen(door, winnings);
      }
      // Passed on after settling, so that the program still ends; swallowed here, the loop would
      // go on to another bet.
      throw;
    }
    if (CheckPlayTime(door) == 1 || mustLeave == 1) return;
  }
}

void DrawDieFrame(Door& door, int16_t column) {
  // Both forms are 9 columns wide: nine blanks in the face colours, or seven between two
  // half-block edges when Graphics is not 1.
  const std::string face =
      door.State.Graphics == 1 ? Repeat(' ', 9) : std::string(1, '\xDD') + Repeat(' ', 7) + "\xDE";
  Colour(door, kRed);
  PositionCursor(door, 7, column);
  Text(door, Repeat('\xDC', 9));
  Colour(door, kFace);
  for (int16_t row = 8; row <= 10; ++row) {
    PositionCursor(door, row, column);
    Text(door, face);
  }
  Colour(door, kRed);
  PositionCursor(door, 11, column);
  Text(door, Repeat('\xDF', 9));
}

// Row and column are the frame's top left corner, and the pips go one row down and one column in:
// for 7 and 27 they fill rows 8 to 10, columns 28 to 34. Each pip row is 7 characters with its
// blanks, so it replaces older pips completely. A value outside 1 to 6 draws nothing and never
// reaches the table.
void DrawDieFace(Door& door, int16_t row, int16_t column, int16_t value) {
  if (value < 1 || value > 6) return;
  Colour(door, kFace);
  for (int16_t line = 0; line < 3; ++line) {
    PositionCursor(door, static_cast<int16_t>(row + 1 + line), static_cast<int16_t>(column + 1));
    Text(door, kPipRows[kFaces[static_cast<size_t>(value)][static_cast<size_t>(line)]]);
  }
}

// Draws the numbers without touching the screen, which lets PlayHighLowDice fix all ten rolls
// before it shows one.
DiceRoll DrawRoll(Door& door) {
  DiceRoll roll;
  roll.First = GetRand(door, 1, 6);
  roll.Second = GetRand(door, 1, 6);
  return roll;
}

void ShowRoll(Door& door, const DiceRoll& roll) {
  Colour(door, kFace);
  DrawDieFace(door, 7, kFirstDie, roll.First);
  DrawDieFace(door, 7, kSecondDie, roll.Second);
}

// Draws and shows a roll in one step, with no frames of its own: DrawDieFrame has to have painted
// both dice first.
int16_t RollDice(Door& door) {
  const DiceRoll roll = DrawRoll(door);
  ShowRoll(door, roll);
  return roll.Total();
}
