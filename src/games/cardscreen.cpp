/*
 * Paints the shared card pictures and messages at fixed screen positions. ShuffleDeck mixes the
 * deck before it writes anything, DrawCard paints one card over whatever stood there, and
 * ShowGameOver holds the finished hand on the screen until a key.
 */
#include "games/cardscreen.h"

#include <string_view>

#include "door/door.h"
#include "door/palette.h"
#include "door/terminal.h"
#include "frame/prompt.h"
#include "games/gamescreen.h"

namespace {

constexpr std::string_view kShuffling = palette::kBrightWhiteOnBlue;
constexpr std::string_view kRedCard = palette::kRedOnWhite;
constexpr std::string_view kBlackCard = palette::kBlackOnWhite;
constexpr std::string_view kCardBack = palette::kBrightYellowOnMagenta;

}  // namespace

void ShuffleDeck(Door& door, Deck& deck, int16_t row) {
  // The shuffle takes no time: done before its word is shown, the deck is dealt whatever ends
  // the call while the word is on the line.
  ShuffleCards(door, deck);
  PositionCursor(door, row, 35);
  WriteAnsi(door, kShuffling);
  WriteText(door, "Shuffling");
  EraseChars(door, 50);
}

void DrawCard(Door& door, int16_t rank, std::string& suit, int16_t row, int16_t column) {
  // Cursor shape 0 lasts while the three rows are painted; both branches reach the call that sets
  // shape 1 again.
  SetCursorShape(door, 0);
  if (!suit.empty() && rank > 0) {
    if (suit == "\x03" || suit == "\x04") WriteAnsi(door, kRedCard);
    if (suit == "\x05" || suit == "\x06") WriteAnsi(door, kBlackCard);
    const std::string rankText = RankText(rank);
    // Both rank rows come out 5 wide for one or two characters: 10 gives "10   " at the top and "
    // 10" at the bottom.
    const std::string top = (rankText + "     ").substr(0, 5);
    const std::string bottom = "     " + rankText;
    const std::string lines[3] = {top, "  " + suit + "  ", bottom.substr(bottom.size() - 5)};
    for (int16_t line = 0; line < 3; ++line) {
      PositionCursor(door, static_cast<int16_t>(row + line), column);
      WriteText(door, lines[line]);
      NewLines(door, 1);
    }
  } else {
    // This overwrites the caller's own string, so a card to be turned up later needs its suit kept
    // elsewhere.
    suit.assign(1, ' ');  // (not = " ": GCC 12 warns falsely of an overlapping copy there)
    WriteAnsi(door, kCardBack);
    for (int16_t line = 0; line < 3; ++line) {
      PositionCursor(door, static_cast<int16_t>(row + line), column);
      WriteText(door, std::string(5, '\xB0'));
      NewLines(door, 1);
    }
  }
  SetCursorShape(door, 1);
}

void ShowGameOver(Door& door) {
  using gamescreen::Colour;
  PositionCursor(door, 22, 1);
  ClearToEol(door);
  ShowTimeLeft(door);
  Colour(door, palette::kBrightGreen);
  gamescreen::Text(door, "Game Over : ");
  PressAnyKey(door);
  EraseChars(door, 25);
}
