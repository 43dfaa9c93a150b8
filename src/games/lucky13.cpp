#include "games/lucky13.h"

#include "door/door.h"

// Not built yet: the menu entry does nothing.
void PlayLucky13(Door& door) { (void)door; }
