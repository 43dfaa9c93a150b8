#include "games/dice.h"

#include "door/door.h"

// Not built yet: the menu entry does nothing.
void PlayHighLowDice(Door& door) { (void)door; }
void WaitTicks(Door& door, int16_t n) { (void)door; (void)n; }
