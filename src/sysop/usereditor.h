#pragma once
struct Door;
void UserFileEditor(Door& door);
