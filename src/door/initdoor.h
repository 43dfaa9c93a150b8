// Door start and the drop file: the configuration head, DOOR.SYS into DoorState, the 52 raw
// lines kept for the rewrite of the caller's time credit.
#pragma once

#include <string>
#include <string_view>

#include "door/door.h"

void ReadConfigHead(Door& door, std::string_view commandLine);
void InitDoor(Door& door);
int16_t ReadDropFile(Door& door);
void LoadDropFileLines(Door& door);
int16_t RewriteDropFile(Door& door);
std::string TrimField(std::string_view text);
// The command tail as the door takes it: leading blanks skipped, letters in upper case.
std::string CommandTail(std::string_view tail);
// Adds `change` minutes to line 42 of the drop-file lines (the caller's time credit).
void AddToTimeCredit(Door& door, int16_t change);
