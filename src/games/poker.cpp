#include "games/poker.h"

#include "door/door.h"

// Not built yet: the menu entry does nothing.
void PlayVideoPoker(Door& door) { (void)door; }
