#include "vaults/bytevault.h"

#include "door/door.h"

// Not built yet: the menu entry does nothing.
void RunByteVault(Door& door) { (void)door; }
