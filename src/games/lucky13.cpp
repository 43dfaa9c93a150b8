/*
 * Runs rounds of a card game staked in minutes: each round draws the band, asks for a deal,
 * shuffles, deals 26 cards alternately into two hands and turns them up pair by pair while the
 * scores grow. The caller's score less the dealer's goes to SettleWager as the minutes won or
 * lost, unless the round is a free one. If a ProgramEnd cuts a staked round short, the rest of the
 * cards are dealt unseen and SettleUnseen settles the difference before the exception goes on.
 */
#include "games/lucky13.h"

#include <string>
#include <string_view>

#include "door/door.h"
#include "door/log.h"
#include "door/number.h"
#include "door/terminal.h"
#include "frame/prompt.h"
#include "games/cardscreen.h"
#include "games/gamescreen.h"
#include "games/pause.h"
#include "games/settle.h"

namespace {

using namespace gamescreen;
using namespace palette;

void DrawRules(Door& door) {
  Colour(door, kBrightCyan);
  Line(door, "      You And The Dealer Will Be Dealt 13 Cards Each.  Face Cards (Kings,");
  Line(door, " Queens And Jacks) Are Worth 10 Points.  All Other Cards Are Worth Face Value.");
  Line(door, "    Winnings/Losses Are Determined By The Difference Between The Two Scores.");
}

// The title and the blue band of lines and blank rows that the cards lie on.
void DrawTable(Door& door) {
  const std::string rule(79, '\xC4');
  const std::string blanks(79, ' ');
  PositionCursor(door, 6, 1);
  Text(door, std::string(21, ' '));
  Colour(door, kBrightYellow);
  Line(door, " L U C K Y   13   C A R D   G A M E ");
  Colour(door, kBand);
  Line(door, rule);
  for (int row = 0; row < 3; ++row) Line(door, blanks);
  Line(door, rule);
  for (int row = 0; row < 3; ++row) Line(door, blanks);
  Line(door, rule);
  Colour(door, kWhite);
  // Rows 17 to 21 still hold the scores and the result of the round before; row 22 is cleared by
  // AskDeal itself.
  for (int16_t row = 17; row <= 21; ++row) {
    PositionCursor(door, row, 1);
    ClearToEol(door);
  }
}

// "D", "F" or "Q".
std::string AskDeal(Door& door) {
  // Any other answer, an empty one included, clears the row and asks again, so PlayLucky13 needs
  // no branch for a bad answer.
  for (;;) {
    PositionCursor(door, 22, 1);
    ClearToEol(door);
    ShowTimeLeft(door);
    Colour(door, kBrightGreen);
    Text(door, "Lucky 13");
    Choice(door, " [", "D");
    Choice(door, "]eal The Cards, [", "F");
    Choice(door, "]unsies, [", "Q");
    Colour(door, kBrightYellow);
    Text(door, "]uit : ");
    std::string answer = InputText(door, 1);
    if (answer == "D" || answer == "F" || answer == "Q") return answer;
  }
}

// A 12-character label and " : " from column 28 put the zeros at column 43, where ShowScores
// overwrites them; the two positions must move together.
void ShowScoreLabels(Door& door) {
  PositionCursor(door, 17, 28);
  Colour(door, kBrightCyan);
  Text(door, "  Your Score");
  Colour(door, kWhite);
  Text(door, " : ");
  Colour(door, kBrightGreen);
  Line(door, "0");
  PositionCursor(door, 18, 28);
  Colour(door, kBrightCyan);
  Text(door, "Dealer Score");
  Colour(door, kWhite);
  Text(door, " : ");
  Colour(door, kBrightGreen);
  Text(door, "0");
}

// The three wordings are padded to 12 characters, so the colon stands under those of the score
// labels. The sign is dropped because the words carry it: -7 reads "You Lose : 7 Minutes", and 1
// reads "1 Minute".
void ShowResult(Door& door, int16_t difference) {
  PositionCursor(door, 19, 28);
  Colour(door, kBrightCyan);
  Text(door, difference < 0 ? "    You Lose" : difference > 0 ? "     You Win" : "         Tie");
  Colour(door, kWhite);
  Text(door, " : ");
  Colour(door, kBrightGreen);
  if (difference != 0) {
    const int16_t minutes = static_cast<int16_t>(difference < 0 ? -difference : difference);
    Colour(door, kBrightWhite);
    Text(door, IntToText(minutes));
    Colour(door, kBrightGreen);
    Text(door, " Minute");
    if (minutes > 1) Text(door, "s");
    NewLines(door, 1);
  } else {
    Line(door, "No Time Won Or Lost");
  }
}

int16_t Points(int16_t rank) {
  return rank > 10 ? int16_t{10} : rank;
}

// Counts a whole hand at once, for a round that ended before ShowCardPair had added every pair. It
// needs all 13 cards dealt, and its total of at most 130 fits easily.
int16_t HandScore(const Lucky13Hand& hand) {
  int16_t score = 0;
  for (size_t k = 1; k <= 13; ++k) score = static_cast<int16_t>(score + Points(hand[k].Rank));
  return score;
}

// Both endings of a staked round log through here, so their lines look alike, such as "84 against
// 77". No bet is given, since the scores alone decide the amount.
void NoteLucky13Play(Door& door, int16_t callerScore, int16_t dealerScore) {
  NotePlay(door, "lucky13", std::nullopt,
           std::to_string(callerScore) + " against " + std::to_string(dealerScore));
}

}  // namespace

void PlayLucky13(Door& door) {
  Deck deck;
  Lucky13Hand callerHand;
  Lucky13Hand dealerHand;
  if (CheckPlayTime(door) == 1) return;
  ClearScreen(door);
  NewLines(door, 1);
  DrawRules(door);

  for (;;) {
    DrawTable(door);
    const std::string answer = AskDeal(door);
    const bool freePlay = answer == "F";
    if (answer == "Q") return;

    // The hand is dealt: from here whatever ends the call, the play is settled by the scores
    // of all 13 pairs, shown or not.
    InitDeck(deck);
    // Declared outside the try because the handler reads the counts. Starting from 0 each round
    // makes the 26 deals overwrite the hands of the round before.
    int16_t callerCount = 0;
    int16_t dealerCount = 0;
    int16_t callerScore = 0;
    int16_t dealerScore = 0;
    bool settled = false;
    int16_t mustLeave = 0;
    try {
      ShuffleDeck(door, deck, 9);
      ShowScoreLabels(door);
      for (int16_t k = 1; k <= 26; ++k) {
        DealCard(deck, k, callerCount, dealerCount, callerHand, dealerHand);
      }
      SetCursorShape(door, 0);
      for (int16_t k = 1; k <= 13; ++k) {
        ShowCardPair(door, k, callerHand, dealerHand, callerScore, dealerScore);
      }
      SetCursorShape(door, 1);

      if (!freePlay) {
        const int16_t difference = static_cast<int16_t>(callerScore - dealerScore);
        ShowResult(door, difference);
        NoteLucky13Play(door, callerScore, dealerScore);
        // Set before the call, not after: SettleWager writes the credit first and shows its
        // messages later, so a ProgramEnd during those messages must not settle the round a second
        // time.
        settled = true;
        SettleWager(door, difference, mustLeave);
      }
    } catch (const ProgramEnd&) {
      if (!freePlay && !settled) {
        // The deal as it lies, every pair counted.
        for (int16_t k = 1; k <= 26; ++k) {
          // The sum of the counts is the number of cards already dealt, and each deal raises it by
          // one. With 3 and 2 dealt, cards 1 to 5 are skipped and card 6 goes to the dealer.
          if (k > callerCount + dealerCount) {
            DealCard(deck, k, callerCount, dealerCount, callerHand, dealerHand);
          }
        }
        // The running scores cover only the pairs turned up so far, so both are counted afresh.
        callerScore = HandScore(callerHand);
        dealerScore = HandScore(dealerHand);
        NoteLucky13Play(door, callerScore, dealerScore);
        SettleUnseen(door, static_cast<int16_t>(callerScore - dealerScore));
      }
      throw;
    }
    if (CheckPlayTime(door) == 1) return;

    ShowGameOver(door);
    if (mustLeave == 1) return;
  }
}

void DealCard(const Deck& deck, int16_t k, int16_t& callerCount, int16_t& dealerCount,
              Lucky13Hand& callerHand, Lucky13Hand& dealerHand) {
  if (k % 2 == 1) {
    // Raised before it is used as the index, so the first card lands in entry 1. That needs counts
    // starting at 0 and k rising by one from 1: card 26 becomes the dealer's 13th.
    ++callerCount;
    callerHand[static_cast<size_t>(callerCount)] = deck[static_cast<size_t>(k)];
  } else {
    ++dealerCount;
    dealerHand[static_cast<size_t>(dealerCount)] = deck[static_cast<size_t>(k)];
  }
}

void ShowCardPair(Door& door, int16_t k, Lucky13Hand& callerHand, Lucky13Hand& dealerHand,
                  int16_t& callerScore, int16_t& dealerScore) {
  // Six columns a pair: 2 for the first, 8 for the second, 74 for the thirteenth.
  const auto column = static_cast<int16_t>(6 * k - 4);
  Card& callerCard = callerHand[static_cast<size_t>(k)];
  callerScore = static_cast<int16_t>(callerScore + Points(callerCard.Rank));
  WaitTicks(door, 9);
  DrawCard(door, callerCard.Rank, callerCard.Suit, 8, column);
  ShowScores(door, callerScore, dealerScore);

  Card& dealerCard = dealerHand[static_cast<size_t>(k)];
  dealerScore = static_cast<int16_t>(dealerScore + Points(dealerCard.Rank));
  WaitTicks(door, 9);
  DrawCard(door, dealerCard.Rank, dealerCard.Suit, 12, column);
  ShowScores(door, callerScore, dealerScore);
}

void ShowScores(Door& door, int16_t callerScore, int16_t dealerScore) {
  PositionCursor(door, 17, 43);
  Colour(door, kBrightGreen);
  Text(door, IntToText(callerScore) + "  ");
  PositionCursor(door, 18, 43);
  Colour(door, kBrightGreen);
  Text(door, IntToText(dealerScore) + "   ");
}
