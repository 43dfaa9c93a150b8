/*
 * Ends the door after a hang-up: the reason is noted first, then ProgramEnd unwinds to main.
 */
#include "door/carrier.h"

#include "door/comport.h"
#include "door/door.h"
#include "door/log.h"
#include "door/terminal.h"
#include "pc/line.h"

void Carrier(Door& door) {
  NoteEnding(door, pc::HangUpSignalled() ? Ending::HungUp : Ending::LostCarrier);
  ComClose(door);
  door.State.LocalMode = 1;
  WriteText(door, "\r\n\r\nLost Carrier!\r\n\r\n");
  throw ProgramEnd{0};
}
