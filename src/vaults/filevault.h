/*
 * Declares the file vault's entry point, which returns once the vault is left.
 */
#pragma once
struct Door;
void RunFileVault(Door& door);
