// The stake of every game is the caller's own time: who may play, and the settlement of one
// staked play against the caller's minutes, the Time Vault and the limits on the time left.
#pragma once

#include <cstdint>

struct Door;

// 0 when the caller has more than 5 minutes left and may play; otherwise tells the caller so,
// waits for a key and returns 1.
int16_t CheckPlayTime(Door& door);

// Applies minutes won (positive) or lost (negative) to the caller's time: at least 5 minutes
// stay with the caller (drawn from the Time Vault), time past the next BBS event or above
// MAXTIME goes into the vault, and line 42 of DOOR.SYS takes the change. Sets mustLeave to 1
// when the vault cannot cover a loss and the game must end.
void SettleWager(Door& door, int16_t amount, int16_t& mustLeave);
// The same settlement of a play cut off by the end of the call: written and logged, nothing
// shown and nothing waited for.
void SettleUnseen(Door& door, int16_t amount);
