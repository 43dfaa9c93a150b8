/*
 * Draws the door's title, main menu and vault panel as text sent to the caller's terminal. Each
 * function writes from top to bottom and sets a colour before the text it applies to, so the order
 * of the writes is part of the picture. The title and the menu look at door.State.Graphics, where
 * 1 selects the framed logo and a different menu indent. The vault panel clears the screen and
 * draws the title itself before its name strip and four value lines. Widths are counted by hand,
 * so a changed text usually needs its neighbours' blanks changed as well.
 */
#include "frame/screens.h"

#include <array>
#include <string>

#include "door/door.h"
#include "door/number.h"
#include "door/palette.h"
#include "door/terminal.h"

namespace {

constexpr char kFullBlock = '\xDB';
constexpr char kUpperHalfBlock = '\xDF';
constexpr char kLowerHalfBlock = '\xDC';
constexpr std::string_view kSmallDot = "\xF9";

// A negative count gives an empty string; cast to size_t unchecked, it would ask for an enormous
// one.
std::string Blanks(int count) {
  return std::string(count > 0 ? static_cast<size_t>(count) : 0, ' ');
}

// The big letters of the logo, 4 rows of 6 columns each, in double-line box drawing:
//   ║   ╔╝ ╔═════ ╔═════ ╔════╗ ║    ║ ╔═════ ║      ║
//   ╠═══╝  ╠═══   ╠═══   ║    ║ ║    ║ ╠═══   ║      ║
//   ╠═══╗  ║      ║      ╠════╝ ║ ╔╗ ║ ║      ║      ║
//   ║   ╚╗ ╚═════ ╚═════ ║      ╚═╝╚═╝ ╚═════ ╚═════ ╚═════
using Glyph = std::array<std::string_view, 4>;
constexpr Glyph kLetterK = {"\xBA   \xC9\xBC", "\xCC\xCD\xCD\xCD\xBC ", "\xCC\xCD\xCD\xCD\xBB ",
                            "\xBA   \xC8\xBB"};
constexpr Glyph kLetterE = {"\xC9\xCD\xCD\xCD\xCD\xCD", "\xCC\xCD\xCD\xCD  ", "\xBA     ",
                            "\xC8\xCD\xCD\xCD\xCD\xCD"};
constexpr Glyph kLetterP = {"\xC9\xCD\xCD\xCD\xCD\xBB", "\xBA    \xBA", "\xCC\xCD\xCD\xCD\xCD\xBC",
                            "\xBA     "};
constexpr Glyph kLetterW = {"\xBA    \xBA", "\xBA    \xBA", "\xBA \xC9\xBB \xBA",
                            "\xC8\xCD\xBC\xC8\xCD\xBC"};
constexpr Glyph kLetterL = {"\xBA     ", "\xBA     ", "\xBA     ", "\xC8\xCD\xCD\xCD\xCD\xCD"};
// The letters are pointers, so the three Es share one glyph; a letter added here widens every logo
// row by 7 columns.
constexpr std::array<const Glyph*, 8> kKeepwell = {&kLetterK, &kLetterE, &kLetterE, &kLetterP,
                                                   &kLetterW, &kLetterE, &kLetterL, &kLetterL};

// One row of the logo: two blanks, the eight letters a blank apart, two blanks (59 columns).
std::string LogoRow(size_t row) {
  std::string text = "  ";
  for (size_t letter = 0; letter < kKeepwell.size(); ++letter) {
    if (letter > 0) text += ' ';
    text += (*kKeepwell[letter])[row];
  }
  text += "  ";
  return text;
}

// The match is case-sensitive, and an empty switch string holds no letter, so it turns everything
// off.
bool HasSwitch(std::string_view switches, char letter) {
  return switches.find(letter) != std::string_view::npos;
}

// The brackets, the key and the text have colours of their own, so each piece is written
// separately; only the last one ends the line.
void ShowMenuEntry(Door& door, std::string_view indent, char key, std::string_view text) {
  WriteAnsi(door, palette::kBrightBlue);
  WriteText(door, std::string(indent) + "[");
  WriteAnsi(door, palette::kBrightYellow);
  WriteText(door, std::string(1, key));
  WriteAnsi(door, palette::kBrightBlue);
  WriteText(door, "] ");
  WriteAnsi(door, palette::kBrightCyan);
  PrintLine(door, text, Bell::No, LineEnd::Yes);
}

// The dotted white row above and below the vault's name.
void ShowPanelDotRow(Door& door) {
  WriteAnsi(door, palette::kWhite);
  WriteText(door, Blanks(25));
  WriteAnsi(door, palette::kBlueOnWhite);
  // The strip is 1 + 1 + 23 + 1 + 1 = 27 columns wide, and the name row between the two dot rows
  // has to match it.
  WriteText(door, std::string(1, ' ') + std::string(kSmallDot) + Blanks(23) +
                      std::string(kSmallDot) + " ");
  NewLines(door, 1);
}

// Expects a label already padded by the caller: nothing is aligned here, and the value is written
// left-aligned after the colon.
void ShowPanelValue(Door& door, const std::string& label, int32_t value) {
  WriteAnsi(door, palette::kBrightCyan);
  WriteText(door, label);
  WriteAnsi(door, palette::kWhite);
  WriteText(door, " : ");
  WriteAnsi(door, palette::kBrightGreen);
  WriteText(door, LongToText(value));
  NewLines(door, 1);
}

}  // namespace

void ShowTitle(Door& door) {
  // Without graphics the title is two plain lines, centred by hand for 80 columns: 27 blanks
  // before 26 characters leave 27 after them.
  if (door.State.Graphics != 1) {
    PrintLine(door, Blanks(31) + "K E E P W E L L", Bell::No, LineEnd::Yes);
    NewLines(door, 1);
    PrintLine(door, Blanks(27) + "Time Bank Door For GAP BBS", Bell::No, LineEnd::Yes);
    NewLines(door, 1);
    return;
  }
  const std::string frameEdge(2, kFullBlock);
  const std::string crLf(kCrLf);
  const std::string cyan(palette::kCyan);
  WriteText(door, "  " + cyan + std::string(76, kFullBlock) + crLf);
  WriteText(door, "  " + frameEdge + "\x1b[1;32;42m" + std::string(72, kUpperHalfBlock) + cyan +
                      frameEdge + crLf);
  // The logo's 59 columns after 13 blanks fill the 72 between the two frame edges, as the
  // half-block rows do. Cyan is chosen again before the right edge because a full block shows the
  // text colour, and that cyan also carries over to the left edge of the next row.
  for (size_t row = 0; row < 4; ++row) {
    WriteText(door, "  " + frameEdge + "\x1b[42m" + Blanks(13) + "\x1b[1;37m" + LogoRow(row) +
                        cyan + frameEdge + crLf);
  }
  WriteText(door, "  " + frameEdge + "\x1b[1;30;42m" + std::string(72, kLowerHalfBlock) + cyan +
                      frameEdge + crLf);
  // Ends by resetting the colours, so that the green background and the cyan do not run on into
  // what is written next.
  WriteText(door, "  " + std::string(76, kFullBlock) + "\x1b[0m" + crLf);
}

// Games come first, then vaults, each only when its letter is in its own switch string; Q and G
// are shown whatever the switches say. With "HV" for the games and "T" for the vaults the menu
// reads H, V, T, Q, G.
void ShowMainMenu(Door& door, std::string_view vaultSwitches, std::string_view gameSwitches) {
  NewLines(door, 1);
  const std::string indent = Blanks(door.State.Graphics == 1 ? 29 : 31);
  if (HasSwitch(gameSwitches, 'H')) ShowMenuEntry(door, indent, 'H', "High/Low Dice");
  if (HasSwitch(gameSwitches, 'L')) ShowMenuEntry(door, indent, 'L', "Lucky 13 Cards");
  if (HasSwitch(gameSwitches, 'V')) ShowMenuEntry(door, indent, 'V', "Video Poker");
  if (HasSwitch(vaultSwitches, 'B')) ShowMenuEntry(door, indent, 'B', "Byte Vault");
  if (HasSwitch(vaultSwitches, 'F')) ShowMenuEntry(door, indent, 'F', "File Vault");
  if (HasSwitch(vaultSwitches, 'T')) ShowMenuEntry(door, indent, 'T', "Time Vault");
  ShowMenuEntry(door, indent, 'Q', "Quit To BBS");
  ShowMenuEntry(door, indent, 'G', "Goodbye-Logoff");
}

void ShowVaultPanel(Door& door, std::string_view spacedName, std::string_view unitWord,
                    int32_t onDeposit, int32_t current, int32_t maximumDeposit,
                    int32_t maximumWithdrawal) {
  ClearScreen(door);
  ShowTitle(door);
  NewLines(door, 2);
  ShowPanelDotRow(door);
  WriteAnsi(door, palette::kWhite);
  WriteText(door, Blanks(25));
  WriteAnsi(door, palette::kMagentaOnWhite);
  // The fixed text takes 20 columns, so the spaced name must be 7 characters, as in "T I M E", to
  // fill the 27 of the dot rows.
  WriteText(door, "    " + std::string(spacedName) + "   V A U L T    ");
  NewLines(door, 1);
  ShowPanelDotRow(door);
  NewLines(door, 2);
  // The labels end in column 43, so the values start in column 47.
  const std::string unit(unitWord);
  // The size is made an int before the subtraction, so a unit word longer than 32 gives a negative
  // count, which Blanks turns into no indent. "Minutes" gets 25 blanks, and 25 + 7 + 11 for " On
  // Deposit" is column 43.
  const std::string unitIndent = Blanks(32 - static_cast<int>(unit.size()));
  ShowPanelValue(door, unitIndent + unit + " On Deposit", onDeposit);
  ShowPanelValue(door, unitIndent + "   Current " + unit, current);
  ShowPanelValue(door, Blanks(25) + "   Maximum Deposit", maximumDeposit);
  ShowPanelValue(door, Blanks(25) + " Maximum WithDrawl", maximumWithdrawal);
}
