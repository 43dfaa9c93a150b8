#include "vaults/filevault.h"

#include "door/door.h"

// Not built yet: the menu entry does nothing.
void RunFileVault(Door& door) { (void)door; }
