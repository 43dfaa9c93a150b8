/*
 * Gives exit code 0 at once and uses neither argument.
 */
#include "frame/main.h"

#include "door/door.h"

int RunKeepwell(Door& door, std::string_view commandTail) {
  (void)door;
  (void)commandTail;
  return 0;
}
