// Leaving the door: back to the BBS, or goodbye with the line hung up.
#pragma once

struct Door;

// Closes every file the door holds open between its steps (the configuration file, until its
// thirteen lines are read).
void CloseAllFiles(Door& door);

[[noreturn]] void Leave(Door& door);
[[noreturn]] void LogOff(Door& door);
