// The program: start-up, the main menu loop that runs the vaults and the games, and the whole
// run of the door with the fatal error handler around it.
#pragma once

#include <string_view>

struct Door;

// The whole run of the door for the command tail; returns the exit code.
int RunKeepwell(Door& door, std::string_view commandTail);
void StartUp(Door& door, std::string_view commandTail);
[[noreturn]] void RunMainMenu(Door& door);
