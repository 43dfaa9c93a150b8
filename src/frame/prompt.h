// The prompt line, the time-left bracket, the one-line message and the field input that every
// dialogue uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Door;

void ShowPrompt(Door& door, std::string_view label, std::string_view question,
                std::string_view firstChoices, std::string_view secondChoices,
                std::string_view tail, int16_t timeFlag);
void ShowTimeLeft(Door& door);
void ShowMessage(Door& door, std::string_view text);
std::string InputText(Door& door, int16_t length);
void EditField(Door& door, std::string& field);
