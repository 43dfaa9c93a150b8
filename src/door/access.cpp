/*
 * Asks the machine's DOS layer whether a path opens for reading.
 */
#include "door/access.h"

#include "door/door.h"

int16_t Access(Door& door, std::string_view path) {
  return door.Pc.dos.CanOpenForReading(path) ? 0 : 1;
}
