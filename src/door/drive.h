// The current drive and directory, and the sysop's DOS shell.
#pragma once

#include <string>

#include "door/status.h"

struct Door;

std::string GetCurrentDir(Door& door);
void RestoreDir(Door& door, const std::string& path);
// F5: the sysop's command shell; the caller is told, and gets the time back.
void DosShell(Door& door, KeyFetch from);
