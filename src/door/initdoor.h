// Door start and the drop file: the configuration head, DOOR.SYS into DoorState, the 52 raw
// lines kept for the rewrite of the caller's time credit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/door.h"

void ReadConfigHead(Door& door, std::string_view commandLine);
void InitDoor(Door& door);
// DOOR.SYS into DoorState (at least 35 lines), its lines up to 52 kept for LoadDropFileLines; 1
// when it is missing.
int16_t ReadDropFile(Door& door);
// The caller's port opened at 8N1 (a local login opens none), the status
// line drawn, Ctrl-Break ignored, the screen cleared; a port that cannot be used ends the door.
void InitComPort(Door& door, int16_t portIrq, int16_t portAddress);
// DOOR.SYS's 52 lines, as ReadDropFile read them, into DropFileLines; fewer are the
// input-past-end error.
void LoadDropFileLines(Door& door);
int16_t RewriteDropFile(Door& door);
std::string TrimField(std::string_view text);
// The command tail as the door takes it: leading blanks skipped, letters in upper case.
std::string CommandTail(std::string_view tail);
// Adds `change` minutes to line 42 of the drop-file lines (the caller's time credit).
void AddToTimeCredit(Door& door, int16_t change);
// DOOR.SYS path and its 52 lines as the file holds them, each followed by CR LF.
std::string DropFilePath(const Door& door);
std::string DropFileBytes(const Door& door);
// The first step of a rewrite of DOOR.SYS: the 52 lines written and synced beside it, to be
// put in its place. Where the node's folder takes no new file but DOOR.SYS can be written, it
// is rewritten in place instead (no longer crash-safe), and the sysop is told so once, on
// standard error and in the log.
pc::Replacement PrepareDropFile(Door& door);
