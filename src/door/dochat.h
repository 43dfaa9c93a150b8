/*
 * The sysop's chat with the caller, and its character echo.
 */
#pragma once

#include <cstdint>

struct Door;

void DoChat(Door& door);
void ChatChar(Door& door, int16_t code);
