#include "door/showfile.h"

#include "door/door.h"

// Text files arrive with the text file display; until then line ends are only counted.
void ShowFile(Door& door, std::string_view path) { (void)door; (void)path; }
void MoreCheck(Door& door) { ++door.State.LinesSincePause; }
