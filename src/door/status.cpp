#include "door/status.h"

#include "door/door.h"
#include "door/leave.h"
#include "door/terminal.h"
#include "door/wait.h"

// The status line's pages arrive with the sysop console.
void Status(Door& door, int16_t page) { (void)door; (void)page; }

void RefreshClock(Door& door) { (void)door; }

void SendCallerBack(Door& door, KeyFetch from) {
  WriteAnsi(door, "\x1b[0;1;31m");
  PrintLine(door,
            from == KeyFetch::GetKey ? "\r\n\r\nReturning You To The BBS"
                                     : "\r\n\r\nReturning You To The BBS...",
            Bell::Yes, LineEnd::Yes);
  Wait(door, 2);
  Leave(door);
}

void RunUserEditorHotKey(Door& door) { (void)door; }
