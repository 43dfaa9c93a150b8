#include "door/dochat.h"

#include "door/door.h"

// The sysop chat arrives with the sysop console.
void DoChat(Door& door) { (void)door; }
void ChatChar(Door& door, int16_t code) { (void)door; (void)code; }
