/*
 * Declares the byte vault's entry point; Door is only forward-declared, keeping includes light.
 */
#pragma once
struct Door;
void RunByteVault(Door& door);
