#pragma once
struct Door;
void PlayLucky13(Door& door);
