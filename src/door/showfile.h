/*
 * Shows a text file and pauses long output by the screenful.
 */
#pragma once

#include <string_view>

struct Door;

void ShowFile(Door& door, std::string_view path);
void MoreCheck(Door& door);
