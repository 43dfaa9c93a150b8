// GAPBBS.CNF's events flag, EVENTS.DAT, and the event limit on the caller's time.
#pragma once

#include <cstdint>

struct Door;

void ReadEventsFlag(Door& door);
void LoadEvents(Door& door);
int16_t NextEventLimit(Door& door);
