/*
 * Runs rounds of five-card draw for minutes: a bet or free play is chosen, five cards are dealt,
 * the caller toggles the ones to replace, and the final hand is classed by EvaluatePokerHand and
 * paid by its multiplier. The deck's order fixes the whole round once shuffled, with cards 1 to 5
 * as the deal and 6 onwards as the replacements. So when a ProgramEnd interrupts a staked round,
 * the final hand can be rebuilt from the deck and the keep flags and settled without being shown.
 * A bet of 0 marks free play, which is neither logged nor settled.
 */
#include "games/poker.h"

#include <array>
#include <string_view>

#include "door/door.h"
#include "door/keys.h"
#include "door/log.h"
#include "door/number.h"
#include "door/palette.h"
#include "door/terminal.h"
#include "frame/prompt.h"
#include "games/cards.h"
#include "games/cardscreen.h"
#include "games/gamescreen.h"
#include "games/pause.h"
#include "games/pokerhand.h"
#include "games/settle.h"

namespace {

using namespace gamescreen;
using namespace palette;

constexpr std::string_view kPayLabel = palette::kBrightYellowOnRed;
constexpr std::string_view kPaySeparator = palette::kWhiteOnRed;
constexpr std::string_view kPayOdds = palette::kBrightWhiteOnRed;

using PokerHand = std::array<Card, 6>;     // cards 1 to 5
using KeepFlags = std::array<int16_t, 6>;  // 1: the card stays; 0: it is replaced

struct PayEntry {
  std::string_view Label;
  std::string_view Separator;
  std::string_view Odds;
};

// Display text only: the multipliers that are paid stand in EvaluatePokerHand, and a change to
// either must be made in both. The padding gives each column one width (21, 25 and 24 characters),
// which keeps the three lines flush.
constexpr std::array<std::array<PayEntry, 3>, 3> kPayTable = {{
    {{{" Royal Flush ", ": ", "100-1 "},
      {"    Straight Flush", " : ", "50-1"},
      {"     4 Of A Kind", " : ", "25-1 "}}},
    {{{"  Full House ", ": ", " 15-1 "},
      {"             Flush", " : ", "10-1"},
      {"        Straight", " : ", " 5-1 "}}},
    {{{" 3 Of A Kind ", ": ", "  3-1 "},
      {"            2 Pair", " : ", " 1-1"},
      {"       Pair Aces", " : ", " 1-2 "}}},
}};

// Gives columns 7, 22, 37, 52 and 67. The card numbers that DrawTable prints stand two columns
// further right, at 9, 24 and so on, so the spacing of 15 is shared with its gap string.
int16_t CardColumn(int16_t k) {
  return static_cast<int16_t>(15 * k - 8);
}

void DrawRules(Door& door) {
  Colour(door, kBrightCyan);
  Line(door, std::string(19, ' ') + "You Place Your Bet.  You Are Dealt 5 Cards.");
  Line(door,
       std::string(9, ' ') + "You Can Replace Any Or All Cards Then Draw.  Aces Are High/Low.");
  Line(door,
       std::string(7, ' ') + "You Must Bet At Least 2 For Pair Of Aces.  Payoffs Are Noted Below.");
}

void DrawPayTable(Door& door) {
  for (const auto& line : kPayTable) {
    Text(door, "    ");
    for (const PayEntry& entry : line) {
      Colour(door, kPayLabel);
      Text(door, entry.Label);
      Colour(door, kPaySeparator);
      Text(door, entry.Separator);
      Colour(door, kPayOdds);
      Text(door, entry.Odds);
    }
    NewLines(door, 1);
  }
}

// The title, the card band with the card numbers under it, and the pay table.
void DrawTable(Door& door) {
  const std::string rule(79, '\xC4');
  const std::string blanks(79, ' ');
  const std::string gap(14, ' ');
  PositionCursor(door, 6, 1);
  Colour(door, kBrightYellow);
  Line(door, std::string(27, ' ') + " V I D E O    P O K E R ");
  Colour(door, kBand);
  Line(door, rule);
  for (int row = 0; row < 3; ++row) Line(door, blanks);
  Line(door, rule);
  Colour(door, kBrightWhite);
  Line(door, std::string(8, ' ') + "1" + gap + "2" + gap + "3" + gap + "4" + gap + "5");
  NewLines(door, 2);
  Colour(door, kWhite);
  DrawPayTable(door);
  Colour(door, kWhite);
}

// The bet limits by the minutes left. MinBet keeps its value from the play before while the
// caller has 15 minutes or more.
void BetLimits(Door& door, int16_t& minBet, int16_t& maxBet) {
  CheckTime(door);
  const int16_t minutesLeft = door.State.MinutesLeft;
  maxBet = 10;
  // Betting leaves 5 minutes untouched: with 12 left the limits are 2 to 7, with 14 they are 4 to
  // 9, and with 6 they are 1 to 1.
  if (minutesLeft - 5 < 10) maxBet = static_cast<int16_t>(minutesLeft - 5);
  if (maxBet < 10) minBet = static_cast<int16_t>(maxBet - 5);
  // A minimum of 1 keeps a typed 0 from being accepted as a bet, since 0 stands for free play.
  if (minBet < 1) minBet = 1;
}

std::string AskBet(Door& door, int16_t minBet, int16_t maxBet) {
  // Clears the name, winnings and prompt of the round before; the pay table ends just above, at
  // row 17.
  for (int16_t row = 18; row <= 22; ++row) {
    PositionCursor(door, row, 1);
    ClearToEol(door);
  }
  PositionCursor(door, 22, 1);
  ShowTimeLeft(door);
  Colour(door, kBrightGreen);
  Text(door, "Video Poker");
  return AskBetChoices(door, " Enter Bet [", minBet, maxBet);
}

std::string AskToggle(Door& door) {
  PositionCursor(door, 22, 1);
  Colour(door, kWhite);
  ClearToEol(door);
  ShowTimeLeft(door);
  Choice(door, "Number [", "1");
  Choice(door, "-", "5");
  Choice(door, "] Toggles Cards On/Off, [", "D");
  Colour(door, kBrightYellow);
  Text(door, "]raw : ");
  return InputText(door, 1);
}

// Turns cards face down and up again by number until the caller draws.
void ToggleCards(Door& door, PokerHand& hand, KeepFlags& keep) {
  for (;;) {
    const std::string answer = AskToggle(door);
    if (answer == "D") return;
    // One character: the value always fits.
    const int16_t n = ToInt16(ReadNumber(answer));
    // Other input asks again, which also keeps n within the entries 1 to 5 that the arrays use.
    if (n < 1 || n > 5) continue;
    Card& card = hand[static_cast<size_t>(n)];
    if (keep[static_cast<size_t>(n)] == 1) {
      // Only the flag changes. The card stays in the hand, so the same number can turn it up
      // again.
      keep[static_cast<size_t>(n)] = 0;
      std::string faceDown;
      DrawCard(door, 0, faceDown, 8, CardColumn(n));
    } else {
      keep[static_cast<size_t>(n)] = 1;
      DrawCard(door, card.Rank, card.Suit, 8, CardColumn(n));
    }
  }
}

void ShowHandName(Door& door, const std::string& name) {
  PositionCursor(door, 19, 1);
  Colour(door, kBrightGreen);
  // Centres the name in 79 columns: "Full House" has 10 letters and gets 34 blanks. The size is
  // tested first because the unsigned subtraction would wrap round for a longer name.
  const size_t width = name.size() < 79 ? (79 - name.size()) / 2 : 0;
  Text(door, std::string(width, ' '));
  Line(door, name);
}

void ShowWinnings(Door& door, double winnings) {
  // The same ToInt16 conversion as for SettleWager, so that a half minute, such as 1.5 for a pair
  // of aces on a bet of 3, is shown as it is settled.
  const int16_t minutes = ToInt16(winnings);
  PositionCursor(door, 20, 1);
  Colour(door, kBrightMagenta);
  ClearToEol(door);
  Text(door, std::string(30, ' ') + (winnings > 0 ? " You Win " : "You Lose "));
  Colour(door, kBrightWhite);
  Text(door, IntToText(static_cast<int16_t>(minutes < 0 ? -minutes : minutes)));
  Colour(door, kBrightMagenta);
  Line(door, " Minutes");
}

// What a hand of `multiplier` pays on `bet` (a hand that pays nothing loses the bet).
double HandWinnings(double multiplier, int16_t bet) {
  // A multiplier of 0 must cost the bet, which a plain product would not do. On a bet of 4, a full
  // house gives 60, two pair 4 and no winner -4.
  return multiplier > 0 ? multiplier * bet : -static_cast<double>(bet);
}

// The hand the deck gives: cards 1 to 5, each turned down replaced by the next of 6, 7, ...
PokerHand FinalHand(const Deck& deck, const KeepFlags& keep) {
  // With cards 2 and 4 turned down the hand is deck cards 1, 6, 3, 7 and 5, the same order as the
  // draw in PlayVideoPoker. It is built from the deck because the round's own hand may by then be
  // half replaced or already sorted.
  PokerHand hand;
  size_t nextCard = 6;
  for (size_t k = 1; k <= 5; ++k) hand[k] = keep[k] != 0 ? deck[k] : deck[nextCard++];
  return hand;
}

// The class and the cards of the final hand, for the log: "Two Pair, K\x03 K\x05 9\x04 ...".
std::string HandOutcome(const std::string& name, const PokerHand& hand) {
  // Lists the cards as they lie in the hand, so highest first once EvaluatePokerHand has sorted
  // them; both callers run it before this.
  std::string text = name + ",";
  for (size_t k = 1; k <= 5; ++k) {
    text += ' ';
    text += RankText(hand[k].Rank);
    text += hand[k].Suit;
  }
  return text;
}

}  // namespace

void PlayVideoPoker(Door& door) {
  Deck deck;
  PokerHand hand;
  KeepFlags keep{};
  // Kept outside the round loop because BetLimits may leave it as it was.
  int16_t minBet = 0;
  if (CheckPlayTime(door) == 1) return;
  ClearScreen(door);
  NewLines(door, 1);
  DrawRules(door);

  for (;;) {
    DrawTable(door);
    int16_t bet = 0;
    for (;;) {
      int16_t maxBet = 0;
      // Reckoned anew for each try, as the minutes left go down while the caller sits at the
      // prompt.
      BetLimits(door, minBet, maxBet);
      const std::string answer = AskBet(door, minBet, maxBet);
      if (answer == "F") {
        bet = 0;
        break;
      }
      if (answer == "Q") return;
      // Two characters at most: the value always fits.
      bet = ToInt16(ReadNumber(answer));
      if (bet >= minBet && bet <= maxBet) break;
    }

    // The bet is accepted: from here whatever ends the call, the play is settled, with the
    // cards the caller chose to draw once he has drawn, and as dealt (standing) before.
    InitDeck(deck);
    bool drawn = false;
    bool settled = false;
    int16_t mustLeave = 0;
    try {
      ShuffleDeck(door, deck, 9);
      for (size_t k = 1; k <= 5; ++k) hand[k] = deck[k];
      // Every card starts as kept, which also wipes the choices of the round before.
      keep.fill(1);
      SetCursorShape(door, 0);
      for (int16_t k = 1; k <= 5; ++k) {
        Card& card = hand[static_cast<size_t>(k)];
        ShowPokerCard(door, k, card.Rank, card.Suit);
      }
      SetCursorShape(door, 1);
      size_t nextCard = 6;

      ToggleCards(door, hand, keep);
      // From here the caller's choice is final and the handler applies the flags. Until then
      // toggles are only tentative, and an interrupted hand counts as dealt.
      drawn = true;
      for (int16_t k = 1; k <= 5; ++k) {
        if (keep[static_cast<size_t>(k)] != 0) continue;
        Card& card = hand[static_cast<size_t>(k)];
        card = deck[nextCard++];
        WaitTicks(door, 9);
        DrawCard(door, card.Rank, card.Suit, 8, CardColumn(k));
      }

      std::string name;
      double multiplier = 0;
      // Sorts the hand in place, so from here its entries no longer match the card positions on
      // the screen.
      EvaluatePokerHand(hand, name, multiplier);
      ShowHandName(door, name);
      if (bet > 0) {
        const double winnings = HandWinnings(multiplier, bet);
        ShowWinnings(door, winnings);
        NotePlay(door, "poker", bet, HandOutcome(name, hand));
        // Set before SettleWager, which writes the result before it shows any message: a
        // ProgramEnd while the caller reads them must not settle the bet twice.
        settled = true;
        SettleWager(door, ToInt16(winnings), mustLeave);
      }
    } catch (const ProgramEnd&) {
      if (bet > 0 && !settled) {
        PokerHand final = FinalHand(deck, drawn ? keep : KeepFlags{1, 1, 1, 1, 1, 1});
        std::string name;
        double multiplier = 0;
        EvaluatePokerHand(final, name, multiplier);
        const double winnings = HandWinnings(multiplier, bet);
        NotePlay(door, "poker", bet, HandOutcome(name, final));
        SettleUnseen(door, ToInt16(winnings));
      }
      // The exception goes on after the settlement, so the call still ends.
      throw;
    }
    if (CheckPlayTime(door) == 1) return;

    ShowGameOver(door);
    if (mustLeave == 1) return;
  }
}

void ShowPokerCard(Door& door, int16_t k, int16_t rank, std::string& suit) {
  WaitTicks(door, 9);
  DrawCard(door, rank, suit, 8, CardColumn(k));
}
