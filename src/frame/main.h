// Start-up and the main menu loop.
#pragma once

#include <string_view>

struct Door;

// The whole run of the door for the command tail; returns the exit code.
int RunKeepwell(Door& door, std::string_view commandTail);
void StartUp(Door& door, std::string_view commandTail);
[[noreturn]] void RunMainMenu(Door& door);
