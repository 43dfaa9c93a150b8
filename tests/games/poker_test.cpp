// Video Poker: the bet limits within a visit, toggling and drawing cards, the class name and
// the win or loss line with their settlement, free play, and a seeded game compared cell by
// cell.
#include "games/poker.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/random.h"
#include "games/cards.h"
#include "games/pokerhand.h"
#include "games/screen_expect.h"
#include "support/bare.h"
#include "support/rig.h"

namespace {

using namespace games_test;
using Hand = std::array<Card, 6>;

// Screen rows come padded with blanks to the right. Leading blanks stay, because the centring of a
// line is part of what the tests compare; a row of nothing but blanks becomes "".
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Repeats the game's own shuffle on a scratch door, so a test knows the deck before it plays with
// the same seed. It holds only while the shuffle takes the first random numbers after RandomSeed.
// The static door is shared by all calls, and each call seeds it again.
Deck ShuffledFor(const std::string& seed) {
  static rig::BareDoor scratch;
  RandomSeed(scratch.door, seed);
  Deck deck;
  InitDeck(deck);
  ShuffleCards(scratch.door, deck);
  return deck;
}

// The hand after the cards at the places in `down` ("25": places 2 and 5) are replaced by
// deck cards 6, 7, ... in order of place.
Hand FinalHand(const Deck& deck, const std::string& down) {
  // Slot 0 is unused, so that hand[k] lines up with place k on the screen and with deck[k].
  Hand hand;
  size_t next = 6;
  for (size_t k = 1; k <= 5; ++k) {
    // `next` moves on only for a place turned down: "124" gives deck cards 6, 7, 3, 8, 5, and ""
    // gives the hand as dealt.
    hand[k] = down.find(static_cast<char>('0' + k)) != std::string::npos ? deck[next++] : deck[k];
  }
  return hand;
}

// Takes the hand by value because EvaluatePokerHand sorts the array it is given; the caller's hand
// has to keep its order of places for the card rows.
std::string ClassOf(Hand hand) {
  std::string name;
  double multiplier = 0;
  EvaluatePokerHand(hand, name, multiplier);
  return name;
}

// The first of "poker 0", "poker 1", ... whose shuffled deck fits.
std::string SeedWhere(const std::function<bool(const Deck&)>& fits) {
  // There is no upper bound, so a condition that no deck meets would loop for ever. Counting from
  // 0 makes every run settle on the same seed.
  for (int n = 0;; ++n) {
    const std::string seed = "poker " + std::to_string(n);
    if (fits(ShuffledFor(seed))) return seed;
  }
}

// The top row of a face-up card picture.
std::string TopRow(const Card& card) {
  // Padding before the cut gives five characters whatever the length of the rank, the width of a
  // card.
  return (RankText(card.Rank) + "     ").substr(0, 5);
}

// Fixture for playing the game alone, without the main menu, on a bare door. Keys and screen
// snapshots are queued first, then Play runs them all.
class PokerTest : public ::testing::Test {
 protected:
  PokerTest() {
    Door& d = bare.door;
    d.State.UserName = "JOHN SMITH";
    d.State.BbsDirectory = bare.Dir;
    for (int n = 1; n <= 52; ++n) d.DropFileLines[n] = "0";
    d.Config.TimeBank = 120;
    d.Config.MaxTime = 180;
    // Without events only MAXTIME can cut a win.
    d.EventsActive = "N";
    // Differs from the lines in memory, so any rewrite of the file shows in DropFileWritten.
    bare.Write("DOOR.SYS", "STALE\r\n");
  }

  // Gives -1 when the game returns to its caller, otherwise the exit code with which the door
  // ended.
  int Play() {
    return bare.Run([](Door& d) { PlayVideoPoker(d); });
  }
  std::string Row(int row) const { return Trimmed(bare.Row(row)); }
  bool DropFileWritten() const { return bare.Read("DOOR.SYS") != "STALE\r\n"; }
  // At the next wait for a key: keeps the screen as it stands, then types `keys`.
  void SnapshotAndType(pc::Video& screen, const std::string& keys) {
    // The step runs later, inside Play: `screen` is held by reference and must live until then,
    // while `keys` is copied because the parameter is gone by that time.
    bare.Do([&screen, keys](Door& d) {
      screen = d.Pc.video;
      for (char c : keys) d.Pc.keyboard.Push(pc::AsciiKey(static_cast<uint8_t>(c)));
    });
  }
  // The top rows of the five cards on a screen.
  static std::vector<std::string> TopRows(const pc::Video& screen) {
    std::vector<std::string> rows;
    // RowText counts from 0, so 7 is screen row 8. The cards start at offsets 6, 21, 36, 51 and
    // 66.
    for (int k = 1; k <= 5; ++k) rows.push_back(screen.RowText(7).substr(15 * k - 9, 5));
    return rows;
  }
  // The same five strings worked out from a hand, for comparison with those read from a screen.
  static std::vector<std::string> TopRows(const Hand& hand) {
    std::vector<std::string> rows;
    for (size_t k = 1; k <= 5; ++k) rows.push_back(TopRow(hand[k]));
    return rows;
  }

  rig::BareDoor bare;
};

// Minutes left on entry, and the bet range the first prompt must then show.
struct LimitCase {
  int16_t MinutesLeft;
  const char* Limits;
};

// GoogleTest finds this by its name and uses it to describe the parameter in failure messages.
void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.MinutesLeft << " minutes left";
}

class PokerLimitTest : public PokerTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(PokerLimitTest, FirstPromptOfAVisitOffersTheLimitsForTheMinutesLeft) {
  const LimitCase& c = GetParam();
  bare.door.State.MinutesAtEntry = c.MinutesLeft;
  // Quitting at the first prompt leaves it on row 22 with the typed Q behind it.
  bare.Keys("Q\r");
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Row(22), "[" + std::to_string(c.MinutesLeft) + " mins] Video Poker Enter Bet [" +
                         c.Limits + "], [F]unsies, [Q]uit : Q");
}

// The highest bet is the minutes left less 5, and at most 10: 14 gives 9, 7 gives 2, 60 gives 10.
// Of these cases only 14 minutes raises the lowest bet, to 4.
INSTANTIATE_TEST_SUITE_P(MinutesLeft, PokerLimitTest,
                         ::testing::Values(LimitCase{60, "1-10"}, LimitCase{15, "1-10"},
                                           LimitCase{14, "4-9"}, LimitCase{11, "1-6"},
                                           LimitCase{7, "1-2"}, LimitCase{6, "1-1"}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in a test
                           // name, so the minutes are followed by a plain word.
                           return std::to_string(info.param.MinutesLeft) + "MinutesLeft";
                         });

TEST_F(PokerTest, LowestBetStaysRaisedForTheRestOfTheVisit) {
  bare.door.State.MinutesAtEntry = 15;
  std::vector<std::string> prompts;
  // Queues one step for the next key wait. The prompt is recorded before the minutes change, so
  // new minutes first show in the prompt after it.
  const auto next = [&](int16_t minutes, const std::string& keys) {
    bare.Do([&prompts, minutes, keys](Door& d) {
      prompts.push_back(Trimmed(d.Pc.video.RowText(21)));
      d.State.MinutesAtEntry = minutes;
      for (char c : keys) d.Pc.keyboard.Push(pc::AsciiKey(static_cast<uint8_t>(c)));
    });
  };
  // 99 is above every limit, so the game asks again without dealing. The prompts are thus drawn at
  // 15, 12 and 30 minutes: 12 raises the lowest bet to 2, and at 30 only the highest goes back up.
  next(12, "99\r");
  next(30, "99\r");
  next(30, "Q\r");
  EXPECT_EQ(Play(), -1);
  const std::vector<std::string> expected = {
      "[15 mins] Video Poker Enter Bet [1-10], [F]unsies, [Q]uit :",
      "[12 mins] Video Poker Enter Bet [2-7], [F]unsies, [Q]uit :",
      "[30 mins] Video Poker Enter Bet [2-10], [F]unsies, [Q]uit :"};
  EXPECT_EQ(prompts, expected);
}

TEST_F(PokerTest, FiveMinutesLeftDoesNotEnterTheGame) {
  bare.door.State.MinutesAtEntry = 5;
  // The one key ends the pause after the message; the empty row 22 shows that no bet prompt
  // followed.
  bare.Keys(" ");
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Row(2), "You Must Have More Than 5 Minutes Remaining In Order To Play...");
  EXPECT_EQ(Row(22), "");
}

TEST_F(PokerTest, TurningACardDownAndUpAgainKeepsIt) {
  const std::string seed = "poker toggles";
  const Deck deck = ShuffledFor(seed);
  // Seeding the played door as ShuffledFor seeded its own makes both decks the same.
  RandomSeed(bare.door, seed);
  pc::Video down;
  pc::Video up;
  pc::Video atGameOver;
  bare.Keys("f\r").Keys("3\r");
  // This snapshot is taken after the first "3" has turned the card down; the "3" typed here turns
  // it up again for the next one. The lower-case letters also show that commands are taken in
  // either case.
  SnapshotAndType(down, "3\r");
  SnapshotAndType(up, "d\r");
  SnapshotAndType(atGameOver, " ");
  bare.Keys("q\r");
  EXPECT_EQ(Play(), -1);
  const Hand dealt = FinalHand(deck, "");
  std::vector<std::string> downRows = TopRows(dealt);
  // Index 2 is place 3; a card turned down shows shading in place of its rank.
  downRows[2] = std::string(5, '\xB0');
  EXPECT_EQ(TopRows(down), downRows);
  EXPECT_EQ(TopRows(up), TopRows(dealt));
  EXPECT_EQ(TopRows(atGameOver), TopRows(dealt)) << "nothing replaced";
  EXPECT_EQ(Trimmed(atGameOver.RowText(21)), "[60 mins] Game Over : Press [Any Key] To Continue");
}

TEST_F(PokerTest, FreePlayWithAllFiveDownDrawsDeckCardsSixToTenAndSettlesNothing) {
  const std::string seed = "poker all down";
  const Deck deck = ShuffledFor(seed);
  const Hand final = FinalHand(deck, "12345");
  RandomSeed(bare.door, seed);
  pc::Video atGameOver;
  // Each place is a command of its own, ended by Enter, and D then draws for all five.
  bare.Keys("F\r").Keys("1\r").Keys("2\r").Keys("3\r").Keys("4\r").Keys("5\r").Keys("D\r");
  SnapshotAndType(atGameOver, " ");
  bare.Keys("Q\r");
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(TopRows(atGameOver), TopRows(final));
  const std::string name = ClassOf(final);
  // Names are centred in 79 columns with the half blank dropped: "Two Pair" has 8 characters, so
  // (79 - 8) / 2 = 35 blanks come before it.
  EXPECT_EQ(Trimmed(atGameOver.RowText(18)), std::string((79 - name.size()) / 2, ' ') + name);
  EXPECT_EQ(Trimmed(atGameOver.RowText(19)), "") << "no win or loss line";
  EXPECT_EQ(bare.door.State.MinutesAtEntry, 60);
  EXPECT_FALSE(DropFileWritten());
}

// One staked play without replacing a card. Class both selects the seed and is the text expected
// on the screen; Also narrows the choice where the class alone is too wide.
struct HandCase {
  const char* Name;
  const char* Class;  // of the dealt hand, kept whole
  std::function<bool(const Hand&)> Also;
  int16_t MinutesLeft;
  const char* Bet;
  const char* WinLine;
  int Change;
};

void PrintTo(const HandCase& c, std::ostream* os) {
  *os << c.Name;
}

// Wants exactly two kings. Together with the class "No Winner" this picks a hand whose pair is too
// low to pay.
bool PairOfKings(const Hand& hand) {
  int kings = 0;
  for (size_t k = 1; k <= 5; ++k) kings += hand[k].Rank == 13 ? 1 : 0;
  return kings == 2;
}

// Stands for no further condition; an empty std::function would throw when called.
bool Anything(const Hand&) {
  return true;
}

// Aces pay half the bet, and halves go to the even number: bets of 1, 3 and 5 give 0.5, 1.5 and
// 2.5, which become 0, 2 and 2. Eleven minutes allow bets of 1 to 6, and 60 allow the full 10.
const HandCase kHands[] = {
    {"PairOfKingsLoses", "No Winner", PairOfKings, 60, "5", "You Lose 5 Minutes", -5},
    {"PairOfAcesOnOneWinsNothing", "Pair Of Aces", Anything, 11, "1", " You Win 0 Minutes", 0},
    {"PairOfAcesOnThreeWinsTwo", "Pair Of Aces", Anything, 11, "3", " You Win 2 Minutes", 2},
    {"PairOfAcesOnFiveWinsTwo", "Pair Of Aces", Anything, 11, "5", " You Win 2 Minutes", 2},
    {"TwoPairWinsTheBet", "Two Pair", Anything, 60, "7", " You Win 7 Minutes", 7},
    {"ThreeOfAKindWinsThreeTimes", "3 Of A Kind", Anything, 60, "10", " You Win 30 Minutes", 30},
};

class PokerHandTest : public PokerTest, public ::testing::WithParamInterface<HandCase> {};

TEST_P(PokerHandTest, ClassNameWinLineAndSettlement) {
  const HandCase& c = GetParam();
  const std::string seed = SeedWhere([&c](const Deck& deck) {
    const Hand hand = FinalHand(deck, "");
    return ClassOf(hand) == c.Class && c.Also(hand);
  });
  RandomSeed(bare.door, seed);
  bare.door.State.MinutesAtEntry = c.MinutesLeft;
  pc::Video atGameOver;
  // D with no card turned down keeps the dealt hand, the one the seed was chosen for.
  bare.Keys(std::string(c.Bet) + "\r").Keys("D\r");
  SnapshotAndType(atGameOver, " ");
  bare.Keys("Q\r");
  EXPECT_EQ(Play(), -1);
  const std::string name = c.Class;
  EXPECT_EQ(Trimmed(atGameOver.RowText(18)), std::string((79 - name.size()) / 2, ' ') + name);
  // The win texts carry a leading blank of their own, so "You Win" starts one column to the right
  // of "You Lose".
  EXPECT_EQ(Trimmed(atGameOver.RowText(19)), std::string(30, ' ') + c.WinLine);
  EXPECT_EQ(bare.door.State.MinutesAtEntry, c.MinutesLeft + c.Change);
  EXPECT_EQ(bare.door.DropFileLines[42], std::to_string(c.Change));
  EXPECT_TRUE(DropFileWritten()) << "every staked play is settled, 0 included";
}

INSTANTIATE_TEST_SUITE_P(Hands, PokerHandTest, ::testing::ValuesIn(kHands),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

TEST_F(PokerTest, RoyalFlushOnTenWinsAThousandCutIntoTheVault) {
  // A seed found by search: places 1, 2 and 4 turned down draw a royal flush.
  const std::string seed = "royal 10019";
  // Stops here if the shuffle ever orders this seed differently, since the expectations below
  // would then mean nothing.
  ASSERT_EQ(ClassOf(FinalHand(ShuffledFor(seed), "124")), "Royal Flush");
  RandomSeed(bare.door, seed);
  pc::Video atGameOver;
  bare.Keys("10\r").Keys("1\r").Keys("2\r").Keys("4\r").Keys("D\r");
  SnapshotAndType(atGameOver, " ");
  bare.Keys("Q\r");
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Trimmed(atGameOver.RowText(18)), std::string(34, ' ') + "Royal Flush");
  EXPECT_EQ(Trimmed(atGameOver.RowText(19)), std::string(30, ' ') + " You Win 1000 Minutes");
  EXPECT_EQ(Trimmed(atGameOver.RowText(20)),
            "Your Added Time Would Put You Over The Maximum Allowable Time.");
  EXPECT_EQ(bare.door.State.MinutesAtEntry, 180);
  EXPECT_EQ(bare.door.Caller.TimeBalance, 120) << "the vault is full at TIMEBANK";
  EXPECT_EQ(bare.door.DropFileLines[42], "120");
}

// Where the keys come from: the door's own keyboard or the caller's line.
enum class Line { Local, Remote };

double MultiplierOf(Hand hand) {
  std::string name;
  double multiplier = 0;
  EvaluatePokerHand(hand, name, multiplier);
  return multiplier;
}

// One seeded game through the main menu: a bet of 5, card 2 turned down and replaced, a final
// hand that pays at least even money, and MAXTIME 61 so that all but one minute of the win goes
// into the Time Vault. The screen at the "Game Over" key pause is compared cell by cell, and
// DOOR.SYS and VAULTUSR.DAT afterwards.
void PlaySeededGame(Line line) {
  // A multiplier of 1 or more leaves out losing hands and the half pay of a pair of aces, so the
  // win is a whole number of at least 5.
  const std::string seed =
      SeedWhere([](const Deck& deck) { return MultiplierOf(FinalHand(deck, "2")) >= 1; });
  const Deck deck = ShuffledFor(seed);
  const Hand final = FinalHand(deck, "2");
  const std::string name = ClassOf(final);
  const int won = static_cast<int>(MultiplierOf(final) * 5);
  // From 60 minutes up to MAXTIME 61 there is room for one; a full house wins 75, of which 74 go
  // to the vault.
  const int toVault = won - 1;

  rig::DoorRig rig;
  rig.Config[7] = "MAXTIME = 61";
  if (line == Line::Remote) rig.Remote();
  const auto type = [&](const std::string& text) {
    if (line == Line::Remote) {
      rig.Caller(text);
    } else {
      rig.Keys(text);
    }
  };
  pc::Video atGameOver;
  // Queued ahead of the keys, so the seed is set at the first key wait and random numbers drawn
  // during start-up cannot shift the deck.
  rig.Do([&](Door& d) { RandomSeed(d, seed); });
  type("V\r");
  type("5\r");
  type("2\r");
  type("D\r");
  // Must stand between the draw and the blank that ends the pause, or the screen would already
  // have moved on.
  rig.Do([&](Door& d) { atGameOver = d.Pc.video; });
  type(" ");
  // The first Q leaves the bet prompt, the second the main menu.
  type("Q\r");
  type("Q\r");
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);

  ExpectedScreen want;
  want.At(2, 1, std::string(19, ' ') + "You Place Your Bet.  You Are Dealt 5 Cards.", kBrightCyan);
  want.At(3, 1,
          std::string(9, ' ') + "You Can Replace Any Or All Cards Then Draw.  Aces Are High/Low.",
          kBrightCyan);
  want.At(
      4, 1,
      std::string(7, ' ') + "You Must Bet At Least 2 For Pair Of Aces.  Payoffs Are Noted Below.",
      kBrightCyan);
  want.At(6, 1, std::string(27, ' ') + " V I D E O    P O K E R ", kBrightYellow);
  // Later texts overwrite earlier cells, so the band has to be placed before the cards that lie on
  // it.
  for (int row = 7; row <= 11; ++row) {
    want.At(row, 1, std::string(79, row == 7 || row == 11 ? '\xC4' : ' '), kBand);
  }
  // Covers columns 1 to 43 and so runs under the first three cards; it too must come before them.
  want.At(9, 1, std::string(43, ' '), kShuffling);  // where "Shuffling" was wiped
  for (size_t k = 1; k <= 5; ++k) {
    const Card& card = final[k];
    // The left edges are columns 7, 22, 37, 52 and 67.
    const int col = 15 * static_cast<int>(k) - 8;
    const std::string rank = RankText(card.Rank);
    // Characters 3 and 4 are the heart and the diamond.
    const uint8_t attr = card.Suit == "\x03" || card.Suit == "\x04" ? kRedCard : kBlackCard;
    want.At(8, col, (rank + "     ").substr(0, 5), attr);
    want.At(9, col, "  " + card.Suit + "  ", attr);
    // The rank stands at the left in the top row and at the right in the bottom one.
    want.At(10, col, std::string(5 - rank.size(), ' ') + rank, attr);
  }
  const std::string gap(14, ' ');
  // Puts each number under the middle of its card: columns 9, 24, 39 and so on.
  want.At(12, 1, std::string(8, ' ') + "1" + gap + "2" + gap + "3" + gap + "4" + gap + "5",
          kBrightWhite);
  // Indexed by line, entry and part; the parts are label, separator and odds, each in its own
  // colour.
  const char* pay[3][3][3] = {{{" Royal Flush ", ": ", "100-1 "},
                               {"    Straight Flush", " : ", "50-1"},
                               {"     4 Of A Kind", " : ", "25-1 "}},
                              {{"  Full House ", ": ", " 15-1 "},
                               {"             Flush", " : ", "10-1"},
                               {"        Straight", " : ", " 5-1 "}},
                              {{" 3 Of A Kind ", ": ", "  3-1 "},
                               {"            2 Pair", " : ", " 1-1"},
                               {"       Pair Aces", " : ", " 1-2 "}}};
  // Each line of the pay table begins with four blanks in the colour in force: white before the
  // first line, the odds' bright white on red before the other two.
  want.At(16, 1, "    ", kPayOdds).At(17, 1, "    ", kPayOdds);
  for (int line = 0; line < 3; ++line) {
    int col = 5;
    for (const auto& entry : pay[line]) {
      const uint8_t attrs[3] = {kPayLabel, kPaySeparator, kPayOdds};
      for (int part = 0; part < 3; ++part) {
        want.At(15 + line, col, entry[part], attrs[part]);
        // The column runs on through the line, so a changed width in one text moves everything
        // after it.
        col += static_cast<int>(std::string(entry[part]).size());
      }
    }
  }
  want.At(19, 1 + static_cast<int>((79 - name.size()) / 2), name, kBrightGreen);
  const std::string wonText = std::to_string(won);
  // " You Win " fills columns 31 to 39, so the number starts at 40 and its length sets where "
  // Minutes" begins.
  want.At(20, 31, " You Win ", kBrightMagenta).At(20, 40, wonText, kBrightWhite);
  want.At(20, 40 + static_cast<int>(wonText.size()), " Minutes", kBrightMagenta);
  want.At(21, 1, "Your Added Time Would Put You Over The Maximum Allowable Time.", kBrightMagenta);
  // "[61 mins] " takes ten columns, so the text after it starts at column 11.
  int col = want.TimeLeft(22, 1, 61);
  want.At(22, col, "Game Over : ", kBrightGreen);
  col += 12;
  want.At(22, col, "Press [", kBrightYellow).At(22, col + 7, "Any Key", kBrightRed);
  want.At(22, col + 14, "] To Continue", kBrightYellow);

  EXPECT_EQ(want.Compare(atGameOver), "") << Rows(atGameOver);
  if (line == Line::Remote) {
    // The caller's screen up to the key that ended the pause: the first one of the call.
    const std::string& bytes = result.CallerBytes;
    // Without that sequence find gives npos and the whole stream is drawn.
    const pc::Video caller = ScreenOf(bytes.substr(0, bytes.find("\x1b[28D")));
    EXPECT_EQ(want.Compare(caller), "") << Rows(caller);
  }

  ExpectFilesAfterPlay(rig, "1", toVault);
}

TEST(PokerGameTest, SeededGameOnTheLocalScreen) {
  PlaySeededGame(Line::Local);
}

TEST(PokerGameTest, SeededGameOverTheLine) {
  PlaySeededGame(Line::Remote);
}

}  // namespace
