// Lucky 13 Cards: the card pictures, the deal, the scores, the result texts with their
// settlement, free play, and a seeded game compared cell by cell.
#include "games/lucky13.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/random.h"
#include "games/cards.h"
#include "games/cardscreen.h"
#include "games/screen_expect.h"
#include "support/bare.h"
#include "support/rig.h"

namespace {

using namespace games_test;

// Strips trailing blanks so that a screen row can be compared with a short text. A row of blanks
// becomes "", and the empty() test must come first because back() on an empty string is undefined.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Ranks 11 to 13 count 10 and the rest count their rank, so a queen (12) gives 10, a seven 7 and
// an ace 1.
int Points(int rank) {
  return rank > 10 ? 10 : rank;
}

// The deck that a generator seeded with `seed` shuffles, and the two scores it deals.
struct Deal {
  Deck Cards;
  int CallerScore = 0;
  int DealerScore = 0;
};

// Predicts a game's deal by shuffling a fresh deck right after seeding. The scratch door is static
// and shared by the calls, but reseeding makes the result depend on the seed alone. The prediction
// holds as long as the game draws nothing from its generator between the seeding and its own
// shuffle.
Deal DealFor(const std::string& seed) {
  static rig::BareDoor scratch;
  RandomSeed(scratch.door, seed);
  Deal deal;
  InitDeck(deal.Cards);
  ShuffleCards(scratch.door, deal.Cards);
  // Deck positions count from 1. The 26 cards make 13 pairs, the odd position of a pair going to
  // the caller and the even one to the dealer.
  for (size_t k = 1; k <= 26; ++k) {
    (k % 2 == 1 ? deal.CallerScore : deal.DealerScore) += Points(deal.Cards[k].Rank);
  }
  return deal;
}

// The first of the seed texts "lucky 0", "lucky 1", ... whose deal fits.
std::string SeedWhere(const std::function<bool(int difference)>& fits) {
  // There is no upper limit, so a condition that no deal meets would loop forever. The difference
  // is the caller's score minus the dealer's: positive when the caller wins.
  for (int n = 0;; ++n) {
    const std::string seed = "lucky " + std::to_string(n);
    const Deal deal = DealFor(seed);
    if (fits(deal.CallerScore - deal.DealerScore)) return seed;
  }
}

class Lucky13Test : public ::testing::Test {
 protected:
  Lucky13Test() {
    Door& d = bare.door;
    d.State.UserName = "JOHN SMITH";
    d.State.BbsDirectory = bare.Dir;
    for (int n = 1; n <= 52; ++n) d.DropFileLines[n] = "0";
    d.Config.TimeBank = 120;
    // High enough that no win is cut short: the best hand is 130 against 28, and 60 minutes plus
    // 102 is 162, below 180.
    d.Config.MaxTime = 180;
    d.EventsActive = "N";
    // A marker text. DropFileWritten() compares with it, so a settlement shows up even when it
    // changes no minutes.
    bare.Write("DOOR.SYS", "STALE\r\n");
  }

  // Plays through the input queued beforehand, so keys and snapshots must be set up before this
  // call. The tests expect -1, which means that the game came back and the call goes on.
  int Play() {
    return bare.Run([](Door& d) { PlayLucky13(d); });
  }
  std::string Row(int row) const { return Trimmed(bare.Row(row)); }
  // The score and result lines, from column 28.
  std::string Line(int row) const {
    // Column 28 is index 27. The length test guards substr, which throws when the start lies past
    // the end; a shorter row gives "".
    const std::string text = Row(row);
    return text.size() > 27 ? text.substr(27) : "";
  }
  bool DropFileWritten() const { return bare.Read("DOOR.SYS") != "STALE\r\n"; }
  // At the next key pause: keeps the screen as it stands, then presses a key.
  void SnapshotAndKey(pc::Video& screen) {
    // The step is queued among the keys and runs in its turn, so it must stand where the pause is
    // expected. It holds a reference to the caller's screen variable, which has to live until the
    // play is over.
    bare.Do([&screen](Door& d) {
      screen = d.Pc.video;
      d.Pc.keyboard.Push(pc::AsciiKey(' '));
    });
  }
  std::string Line(const pc::Video& screen, int row) const {
    const std::string text = Trimmed(screen.RowText(row - 1));
    return text.size() > 27 ? text.substr(27) : "";
  }

  rig::BareDoor bare;
};

// One picture to draw and what must come of it: three rows of five cells, their colour, and the
// suit string as DrawCard leaves it, since that argument is changed in place.
struct CardCase {
  const char* Name;
  int16_t Rank;
  const char* Suit;
  const char* Rows[3];
  uint8_t Attr;
  const char* SuitAfter;
};

void PrintTo(const CardCase& c, std::ostream* os) {
  *os << c.Name;
}

const CardCase kCards[] = {
    {"AceOfHearts", 1, "\x03", {"A    ", "  \x03  ", "    A"}, kRedCard, "\x03"},
    {"KingOfDiamonds", 13, "\x04", {"K    ", "  \x04  ", "    K"}, kRedCard, "\x04"},
    {"QueenOfClubs", 12, "\x05", {"Q    ", "  \x05  ", "    Q"}, kBlackCard, "\x05"},
    {"TenOfSpades", 10, "\x06", {"10   ", "  \x06  ", "   10"}, kBlackCard, "\x06"},
    {"RankZeroIsFaceDown",
     0,
     "\x03",
     {"\xB0\xB0\xB0\xB0\xB0", "\xB0\xB0\xB0\xB0\xB0", "\xB0\xB0\xB0\xB0\xB0"},
     kCardBack,
     " "},
    {"EmptySuitIsFaceDown",
     7,
     "",
     {"\xB0\xB0\xB0\xB0\xB0", "\xB0\xB0\xB0\xB0\xB0", "\xB0\xB0\xB0\xB0\xB0"},
     kCardBack,
     " "},
};

class DrawCardTest : public Lucky13Test, public ::testing::WithParamInterface<CardCase> {};

TEST_P(DrawCardTest, PictureInTheColoursOfItsSuit) {
  const CardCase& c = GetParam();
  bare.door.State.Graphics = 1;
  // A copy that DrawCard can write to. A face-up card keeps its suit, while a face-down one leaves
  // a single blank, as the last two cases expect.
  std::string suit = c.Suit;
  bare.Run([&](Door& d) { DrawCard(d, c.Rank, suit, 12, 8); });
  ExpectedScreen want;
  for (int line = 0; line < 3; ++line) want.At(12 + line, 8, c.Rows[line], c.Attr);
  EXPECT_EQ(want.Compare(bare.Machine.video), "");
  EXPECT_EQ(suit, c.SuitAfter);
  EXPECT_TRUE(bare.Machine.video.CursorVisible());
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cards, DrawCardTest, ::testing::ValuesIn(kCards),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Lucky13Test, OddDeckCardsGoToTheCallerAndEvenToTheDealer) {
  Deck deck;
  InitDeck(deck);
  Lucky13Hand caller;
  Lucky13Hand dealer;
  int16_t callerCount = 0;
  int16_t dealerCount = 0;
  // The two counts are carried from call to call and tell DealCard where the next card goes in
  // each hand; they must start at 0.
  for (int16_t k = 1; k <= 26; ++k) DealCard(deck, k, callerCount, dealerCount, caller, dealer);
  EXPECT_EQ(callerCount, 13);
  EXPECT_EQ(dealerCount, 13);
  for (size_t n = 1; n <= 13; ++n) {
    // The caller's n-th card comes from deck position 2n - 1 and the dealer's from 2n, so the last
    // pair, n = 13, is 25 and 26.
    EXPECT_EQ(caller[n].Rank, deck[2 * n - 1].Rank);
    EXPECT_EQ(caller[n].Suit, deck[2 * n - 1].Suit);
    EXPECT_EQ(dealer[n].Rank, deck[2 * n].Rank);
    EXPECT_EQ(dealer[n].Suit, deck[2 * n].Suit);
  }
}

TEST_F(Lucky13Test, FacesCountTenAndAcesOne) {
  Lucky13Hand caller;
  Lucky13Hand dealer;
  const int16_t callerRanks[] = {13, 12, 11};
  const int16_t dealerRanks[] = {1, 10, 2};
  for (size_t k = 1; k <= 3; ++k) {
    caller[k] = Card{callerRanks[k - 1], "\x06"};
    dealer[k] = Card{dealerRanks[k - 1], "\x03"};
  }
  // ShowCardPair adds to these running scores, so they stand outside the loop. The caller gets 10
  // + 10 + 10 = 30 and the dealer 1 + 10 + 2 = 13.
  int16_t callerScore = 0;
  int16_t dealerScore = 0;
  const int expected[][2] = {{10, 1}, {20, 11}, {30, 13}};
  for (int16_t k = 1; k <= 3; ++k) {
    bare.Run([&](Door& d) { ShowCardPair(d, k, caller, dealer, callerScore, dealerScore); });
    EXPECT_EQ(callerScore, expected[k - 1][0]);
    EXPECT_EQ(dealerScore, expected[k - 1][1]);
    EXPECT_EQ(Row(17).substr(42), std::to_string(expected[k - 1][0]));
    EXPECT_EQ(Row(18).substr(42), std::to_string(expected[k - 1][1]));
  }
  // Card k starts at column 6k - 4, which is 14 for the third, or index 13. Row 8 is the top of
  // the caller's card and row 14 the bottom of the dealer's.
  EXPECT_EQ(bare.Row(8).substr(13, 5), "J    ") << "the third card at column 14";
  EXPECT_EQ(bare.Row(14).substr(13, 5), "    2");
}

TEST_F(Lucky13Test, ScoresWipeTheDigitsOfALongerNumber) {
  bare.Run([](Door& d) {
    ShowScores(d, 100, 100);
    ShowScores(d, 9, 28);
  });
  // Uses the untrimmed row, since the blanks are the point: without them "9" written over "100"
  // would read "900".
  EXPECT_EQ(bare.Row(17).substr(42, 4), "9   ");
  EXPECT_EQ(bare.Row(18).substr(42, 5), "28   ");
}

TEST_F(Lucky13Test, FiveMinutesLeftDoesNotEnterTheGame) {
  // The limit is exclusive: 5 minutes are refused. The one key answers the pause after the
  // message, and row 22 stays empty because the bet prompt is not reached.
  bare.door.State.MinutesAtEntry = 5;
  bare.Keys(" ");
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Row(2), "You Must Have More Than 5 Minutes Remaining In Order To Play...");
  EXPECT_EQ(Row(22), "");
}

TEST_F(Lucky13Test, OtherAnswersAskAgain) {
  bare.Keys("X\r").Keys("5\r").Keys("Q\r");
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Row(22), "[60 mins] Lucky 13 [D]eal The Cards, [F]unsies, [Q]uit : Q");
  EXPECT_EQ(Row(17), "");
}

TEST_F(Lucky13Test, TieShowsNoTimeWonOrLostAndStillSettles) {
  const std::string seed = SeedWhere([](int difference) { return difference == 0; });
  const Deal deal = DealFor(seed);
  RandomSeed(bare.door, seed);
  pc::Video atGameOver;
  bare.Keys("D\r");
  SnapshotAndKey(atGameOver);
  bare.Keys("Q\r");
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Line(atGameOver, 17), "  Your Score : " + std::to_string(deal.CallerScore));
  EXPECT_EQ(Line(atGameOver, 18), "Dealer Score : " + std::to_string(deal.DealerScore));
  EXPECT_EQ(Line(atGameOver, 19), "         Tie : No Time Won Or Lost");
  // This reads the final screen, not the snapshot, so it sees what the second prompt left after
  // the tie.
  EXPECT_EQ(Line(17), "") << "the next game clears the scores";
  EXPECT_EQ(bare.door.State.MinutesAtEntry, 60);
  EXPECT_TRUE(DropFileWritten()) << "a tie is settled with 0";
}

TEST_F(Lucky13Test, OneMinuteWonOrLostHasNoPlural) {
  for (const int difference : {1, -1}) {
    const std::string seed = SeedWhere([difference](int d) { return d == difference; });
    RandomSeed(bare.door, seed);
    // The first round leaves 61 minutes, so the entry time is put back before the second.
    bare.door.State.MinutesAtEntry = 60;
    pc::Video atGameOver;
    bare.Keys("D\r");
    SnapshotAndKey(atGameOver);
    bare.Keys("Q\r");
    EXPECT_EQ(Play(), -1);
    EXPECT_EQ(Line(atGameOver, 19),
              difference > 0 ? "     You Win : 1 Minute" : "    You Lose : 1 Minute");
    EXPECT_EQ(bare.door.State.MinutesAtEntry, 60 + difference);
    EXPECT_EQ(bare.door.DropFileLines[42], std::to_string(difference > 0 ? 1 : 0));
  }
}

TEST_F(Lucky13Test, FreePlayDealsAndScoresButSettlesNothing) {
  const std::string seed = SeedWhere([](int difference) { return difference != 0; });
  const Deal deal = DealFor(seed);
  RandomSeed(bare.door, seed);
  pc::Video atGameOver;
  // Lower-case answers here also check that the prompts accept either case.
  bare.Keys("f\r");
  SnapshotAndKey(atGameOver);
  bare.Keys("q\r");
  EXPECT_EQ(Play(), -1);
  EXPECT_EQ(Trimmed(atGameOver.RowText(21)), "[60 mins] Game Over : Press [Any Key] To Continue");
  EXPECT_EQ(Line(atGameOver, 17), "  Your Score : " + std::to_string(deal.CallerScore));
  EXPECT_EQ(Line(atGameOver, 18), "Dealer Score : " + std::to_string(deal.DealerScore));
  EXPECT_EQ(Line(atGameOver, 19), "");
  EXPECT_EQ(Row(22), "[60 mins] Lucky 13 [D]eal The Cards, [F]unsies, [Q]uit : Q")
      << "the next game was offered";
  EXPECT_EQ(bare.door.State.MinutesAtEntry, 60);
  EXPECT_FALSE(DropFileWritten());
}

TEST_F(Lucky13Test, LossTheVaultCannotCoverEndsTheGameAndReachesDoorSys) {
  const std::string seed = SeedWhere([](int difference) { return difference <= -12; });
  const Deal deal = DealFor(seed);
  const int loss = deal.DealerScore - deal.CallerScore;
  RandomSeed(bare.door, seed);
  bare.door.State.MinutesAtEntry = 10;
  bare.door.Caller.TimeBalance = 2;
  pc::Video atQuit;
  bare.Keys("D\r");
  // The first pause follows the message that the caller must quit; the second key answers the
  // refusal for having just 5 minutes left.
  SnapshotAndKey(atQuit);
  bare.Keys(" ");
  EXPECT_EQ(Play(), -1) << "the call goes on at the main menu";
  EXPECT_EQ(Line(atQuit, 19), "    You Lose : " + std::to_string(loss) + " Minutes");
  EXPECT_EQ(Trimmed(atQuit.RowText(19)),
            "Your Losses Would Give You Less Than 5 Minutes Remaining.");
  EXPECT_EQ(Trimmed(atQuit.RowText(20)),
            "You Must Quit Now Since Your Account Balance Will Not Cover Your Losses.");
  // With 5 minutes left the game ends at once, before "Game Over".
  EXPECT_TRUE(rig::Screen{bare.Machine.video}.Contains(
      "You Must Have More Than 5 Minutes Remaining In Order To Play..."));
  EXPECT_FALSE(rig::Screen{bare.Machine.video}.Contains("Game Over"));
  EXPECT_EQ(bare.door.Caller.TimeBalance, 0);
  EXPECT_EQ(bare.door.State.MinutesAtEntry, 5);
  EXPECT_EQ(bare.door.DropFileLines[42], "-5");
  EXPECT_TRUE(DropFileWritten());
  EXPECT_TRUE(bare.Platform.Script.empty()) << "both key pauses ran";
}

}  // namespace

namespace {

enum class Line { Local, Remote };

// One seeded game through the main menu that the caller wins by 2 or more, with MAXTIME 61 so
// that all but one minute of the win goes into the Time Vault. The screen at the "Game Over"
// key pause is compared cell by cell, and DOOR.SYS and VAULTUSR.DAT afterwards.
void PlaySeededGame(Line line) {
  const std::string seed = SeedWhere([](int difference) { return difference >= 2; });
  const Deal deal = DealFor(seed);
  const int won = deal.CallerScore - deal.DealerScore;
  // The call takes one minute, from 60 to 61, and the vault the rest: a win of 7 puts 6 there. A
  // win of at least 2 keeps this above zero and the result text plural.
  const int toVault = won - 1;

  rig::DoorRig rig;
  rig.Config[7] = "MAXTIME = 61";
  if (line == Line::Remote) rig.Remote();
  // Sends an answer by the line or the local keyboard, so that one script serves both tests.
  const auto type = [&](const std::string& text) {
    if (line == Line::Remote) {
      rig.Caller(text);
    } else {
      rig.Keys(text);
    }
  };
  pc::Video atGameOver;
  // Queued ahead of the first answer, so the generator is seeded before the game shuffles.
  rig.Do([&](Door& d) { RandomSeed(d, seed); });
  type("L\r");
  type("D\r");
  // Must stand between the deal and the key that ends the pause, or the screen compared below
  // would be another one.
  rig.Do([&](Door& d) { atGameOver = d.Pc.video; });
  type(" ");
  type("Q\r");
  // The first Q leaves the game, this one the main menu.
  type("Q\r");
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);

  ExpectedScreen want;
  want.At(2, 1, "      You And The Dealer Will Be Dealt 13 Cards Each.  Face Cards (Kings,",
          kBrightCyan);
  want.At(3, 1, " Queens And Jacks) Are Worth 10 Points.  All Other Cards Are Worth Face Value.",
          kBrightCyan);
  want.At(4, 1, "    Winnings/Losses Are Determined By The Difference Between The Two Scores.",
          kBrightCyan);
  want.At(6, 22, " L U C K Y   13   C A R D   G A M E ", kBrightYellow);
  // Later At calls lie over earlier ones, so the band is painted first, then the wiped text, then
  // the cards. Swapping them would blank out the cards.
  for (int row = 7; row <= 15; ++row) {
    const bool rule = row == 7 || row == 11 || row == 15;
    want.At(row, 1, std::string(79, rule ? '\xC4' : ' '), kBand);
  }
  want.At(9, 1, std::string(43, ' '), kShuffling);  // where "Shuffling" was wiped
  for (size_t n = 1; n <= 26; ++n) {
    const Card& card = deal.Cards[n];
    // Positions 1 and 2 give pair 1, and 25 and 26 give pair 13, whose card covers columns 74 to
    // 78 of the 79-column band.
    const int k = static_cast<int>((n + 1) / 2);
    const int row = n % 2 == 1 ? 8 : 12;
    const std::string rank = RankText(card.Rank);
    const uint8_t attr = card.Suit == "\x03" || card.Suit == "\x04" ? kRedCard : kBlackCard;
    want.At(row, 6 * k - 4, (rank + "     ").substr(0, 5), attr);
    want.At(row + 1, 6 * k - 4, "  " + card.Suit + "  ", attr);
    want.At(row + 2, 6 * k - 4, std::string(5 - rank.size(), ' ') + rank, attr);
  }
  want.At(17, 28, "  Your Score", kBrightCyan).At(17, 40, " : ", kWhite);
  want.At(17, 43, std::to_string(deal.CallerScore) + "  ", kBrightGreen);
  want.At(18, 28, "Dealer Score", kBrightCyan).At(18, 40, " : ", kWhite);
  want.At(18, 43, std::to_string(deal.DealerScore) + "   ", kBrightGreen);
  want.At(19, 28, "     You Win", kBrightCyan).At(19, 40, " : ", kWhite);
  const std::string wonText = std::to_string(won);
  want.At(19, 43, wonText, kBrightWhite);
  // The unit follows the number directly, so its column moves with the digits: 44 for a win of 7,
  // 45 for a win of 12.
  want.At(19, 43 + static_cast<int>(wonText.size()), " Minutes", kBrightGreen);
  want.At(20, 1, "Your Added Time Would Put You Over The Maximum Allowable Time.", kBrightMagenta);
  want.At(21, 1, std::to_string(toVault) + " Minute(s) Added To Your Account.", kBrightMagenta);
  int col = want.TimeLeft(22, 1, 61);
  want.At(22, col, "Game Over : ", kBrightGreen);
  col += 12;
  want.At(22, col, "Press [", kBrightYellow).At(22, col + 7, "Any Key", kBrightRed);
  want.At(22, col + 14, "] To Continue", kBrightYellow);

  EXPECT_EQ(want.Compare(atGameOver), "") << Rows(atGameOver);
  if (line == Line::Remote) {
    // The caller's screen up to the key that ended the pause: the first one of the call.
    const std::string& bytes = result.CallerBytes;
    // The ANSI sequence moves the cursor 28 columns left and first appears once the pause is
    // answered. Cutting the bytes there rebuilds the caller's screen as it stood during the pause.
    const pc::Video caller = ScreenOf(bytes.substr(0, bytes.find("\x1b[28D")));
    EXPECT_EQ(want.Compare(caller), "") << Rows(caller);
  }

  ExpectFilesAfterPlay(rig, "1", toVault);
}

TEST(Lucky13GameTest, SeededGameOnTheLocalScreen) {
  PlaySeededGame(Line::Local);
}

TEST(Lucky13GameTest, SeededGameOverTheLine) {
  PlaySeededGame(Line::Remote);
}

}  // namespace
