// The pieces every game screen is written with: the colours the games share, a colour sent to
// ANSI callers only, text to both screens, and a bracketed choice of a prompt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/number.h"
#include "door/palette.h"
#include "door/terminal.h"
#include "frame/prompt.h"

namespace gamescreen {

inline constexpr std::string_view kBand = palette::kWhiteOnBlue;

inline void Colour(Door& door, std::string_view sequence) {
  WriteAnsi(door, sequence);
}

inline void Text(Door& door, std::string_view text) {
  WriteText(door, text);
}

inline void Line(Door& door, std::string_view text) {
  Text(door, text);
  NewLines(door, 1);
}

// The words before a choice in yellow, the choice itself in red.
inline void Choice(Door& door, std::string_view before, std::string_view letters) {
  Colour(door, palette::kBrightYellow);
  Text(door, before);
  Colour(door, palette::kBrightRed);
  Text(door, letters);
}

// The bet prompt's choices after the game's label, "Enter Bet [min-max], [F]unsies, [Q]uit : ",
// and the answer of at most two characters.
inline std::string AskBetChoices(Door& door, std::string_view enterBet, int16_t minBet,
                                 int16_t maxBet) {
  Choice(door, enterBet, IntToText(minBet));
  Choice(door, "-", IntToText(maxBet));
  Choice(door, "], [", "F");
  Choice(door, "]unsies, [", "Q");
  Colour(door, palette::kBrightYellow);
  Text(door, "]uit : ");
  return InputText(door, 2);
}

}  // namespace gamescreen
