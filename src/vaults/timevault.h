/*
 * Declares the time vault's entry point, which loops until the caller leaves.
 */
#pragma once
struct Door;
void RunTimeVault(Door& door);
