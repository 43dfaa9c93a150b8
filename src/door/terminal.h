// Terminal output: everything the door shows goes to the local screen (rows 1 to 23; rows 24
// and 25 are the status line) and, unless in local mode, to the caller.
#pragma once

#include <cstdint>
#include <string_view>

struct Door;

void WriteText(Door& door, std::string_view text);
void WriteAnsi(Door& door, std::string_view text);
void WriteLocal(Door& door, std::string_view text);
void PositionCursor(Door& door, int16_t row, int16_t column);
void ClearToEol(Door& door);
void ClearWindow(Door& door);
void ClearFullScreen(Door& door);
void ClearScreen(Door& door);
int16_t GetCursor(Door& door);
void SetCursor(Door& door, int16_t position);
void SetCursorShape(Door& door, int16_t value);
void NewLines(Door& door, int16_t n);
enum class Bell { No, Yes };
enum class LineEnd { No, Yes };
void PrintLine(Door& door, std::string_view text, Bell bell, LineEnd lineEnd);
void EraseChars(Door& door, int16_t n);
void PressAnyKey(Door& door);
void IgnoreCtrlBreak(Door& door);
