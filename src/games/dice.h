// High/Low Dice: the caller bets minutes on the sum of two dice.
#pragma once

#include <cstdint>

struct Door;

void PlayHighLowDice(Door& door);
// The empty die, border and face, at rows 7 to 11 from column `column`.
void DrawDieFrame(Door& door, int16_t column);
// The pips of `value` (1 to 6; others draw nothing) in the three rows below `row`, from one
// column right of `column`.
void DrawDieFace(Door& door, int16_t row, int16_t column, int16_t value);
// Two random faces drawn on the dice; their total, 2 to 12.
int16_t RollDice(Door& door);
// RollDice in its two steps: the two faces drawn from the generator, then shown.
struct DiceRoll {
  int16_t First = 0;
  int16_t Second = 0;
  int16_t Total() const { return static_cast<int16_t>(First + Second); }
};
DiceRoll DrawRoll(Door& door);
void ShowRoll(Door& door, const DiceRoll& roll);
