#include "door/carrier.h"

#include "door/comport.h"
#include "door/door.h"
#include "door/terminal.h"

void Carrier(Door& door) {
  ComClose(door);
  door.State.LocalMode = 1;
  WriteText(door, "\r\n\r\nLost Carrier!\r\n\r\n");
  throw ProgramEnd{0};
}
