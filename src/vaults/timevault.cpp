#include "vaults/timevault.h"

#include "door/door.h"

// Not built yet: the menu entry does nothing.
void RunTimeVault(Door& door) { (void)door; }
