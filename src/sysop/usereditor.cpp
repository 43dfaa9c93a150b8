#include "sysop/usereditor.h"

#include "door/door.h"

// Not built yet: the menu entry does nothing.
void UserFileEditor(Door& door) { (void)door; }
