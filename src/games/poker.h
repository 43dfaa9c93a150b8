#pragma once
struct Door;
void PlayVideoPoker(Door& door);
