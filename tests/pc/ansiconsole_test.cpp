/*
 * Feeds strings of text and ANSI sequences to a console and checks the cursor, cells and bell
 * count they leave behind. The console draws on a Video, and the tests read nearly everything back
 * from that. Sequences count rows and columns from 1, while the Video is read from 0, so ESC[11;1H
 * is expected at row 10, column 0. Each table case gets a new screen, so no colour or cursor
 * position carries over.
 */
#include "pc/ansiconsole.h"

#include <gtest/gtest.h>

#include <string>

namespace pc {
namespace {

struct Screen {
  // Must stay declared before the console: members are built in declaration order, and the console
  // is given this one.
  Video video;
  AnsiConsole console{video};
};

struct CursorCase {
  const char* Name;
  std::string Input;
  // Counted from 0, after the whole input is written.
  int Row, Col;
};

// Moves are clamped at the edges, but text wraps: ESC[100C stops in column 79, whereas the 80th
// character puts the cursor at row 1, column 0 at once, without waiting for an 81st.
TEST(AnsiConsoleTest, MovesTheCursorAsAnsiSysDoes) {
  const CursorCase cases[] = {
      {"CUP without numbers homes", "\x1b[5;5H\x1b[H", 0, 0},
      {"CUP goes to row and column", "\x1b[11;1H", 10, 0},
      {"CUP with a row only goes to column 1", "\x1b[5;9H\x1b[7H", 6, 0},
      {"CUP with an empty row takes row 1", "\x1b[;9H", 0, 8},
      {"CUP counts 0 as 1", "\x1b[3;3H\x1b[0;0H", 0, 0},
      {"CUP stops at the screen's edge", "\x1b[99;200H", 24, 79},
      {"HVP is CUP", "\x1b[3;4f", 2, 3},
      {"CUU goes up one by default", "\x1b[5;5H\x1b[A", 3, 4},
      {"CUU stops at the top", "\x1b[2;5H\x1b[9A", 0, 4},
      {"CUD goes down by its count", "\x1b[B\x1b[3B", 4, 0},
      {"CUD stops at the bottom", "\x1b[30B", 24, 0},
      {"CUF goes right by its count", "\x1b[10C", 0, 10},
      {"CUF stops at column 80", "\x1b[100C", 0, 79},
      {"CUB goes left by its count", "\x1b[1;10H\x1b[3D", 0, 6},
      {"CUB stops at column 1", "\x1b[1;3H\x1b[9D", 0, 0},
      {"RCP returns to the position SCP saved", "\x1b[4;7H\x1b[s\x1b[20;1H\x1b[u", 3, 6},
      {"ED 2J homes the cursor", "\x1b[5;5H\x1b[2J", 0, 0},
      {"text moves the cursor right", "abc", 0, 3},
      {"CR goes to column 1", "abc\r", 0, 0},
      {"LF goes down and keeps the column", "abc\n", 1, 3},
      {"BS goes left", "abc\b", 0, 2},
      {"BS stops at column 1", "\b", 0, 0},
      {"BEL does not move the cursor", "ab\a", 0, 2},
      {"the 80th character wraps to the next line", std::string(80, 'x'), 1, 0},
  };
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Screen screen;
    screen.console.Write(c.Input);
    EXPECT_EQ(screen.video.CursorRow(), c.Row);
    EXPECT_EQ(screen.video.CursorCol(), c.Col);
  }
}

struct ColourCase {
  const char* Name;
  std::string Input;
  // Foreground in the low three bits, bold 0x08, background in bits 4 to 6, blink 0x80. ANSI
  // numbers red 1 and blue 4, the PC the other way round, so 0;37;44 gives 0x17.
  uint8_t Attr;
};

TEST(AnsiConsoleTest, SgrSetsTheAttributeOfTheNextGlyph) {
  const ColourCase cases[] = {
      {"0;1;35 is bright magenta", "\x1b[0;1;35m", 0x0D},
      {"1;33;40 is yellow on black", "\x1b[1;33;40m", 0x0E},
      {"0;37;44 is grey on blue", "\x1b[0;37;44m", 0x17},
      {"0;1;31 is bright red", "\x1b[0;1;31m", 0x0C},
      {"0;1;37 is bright white", "\x1b[0;1;37m", 0x0F},
      {"31 then 0;37 is grey again", "\x1b[31m\x1b[0;37m", 0x07},
      {"an empty SGR resets", "\x1b[1;31;44m\x1b[m", 0x07},
      {"22 ends bold and keeps the colours", "\x1b[1;32;41m\x1b[22m", 0x42},
      {"5 sets the blink bit", "\x1b[5m", 0x87},
      {"7 swaps foreground and background", "\x1b[7m", 0x70},
      {"colours add up over sequences", "\x1b[1m\x1b[36m\x1b[44m", 0x1B},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Screen screen;
    screen.console.Write(c.Input);
    // A colour sequence draws nothing, so a glyph is needed to carry the attribute into a cell.
    screen.console.Write("X");
    EXPECT_EQ(screen.video.At(0, 0), (Cell{'X', c.Attr}));
  }
}

// Bold must build on the attribute just set, giving 0x0F; if the console still went by the earlier
// magenta, the X would come out as 0x0D.
TEST(AnsiConsoleTest, SgrStartsFromAnAttributeSetDirectly) {
  Screen screen;
  screen.console.Write("\x1b[0;1;35m");
  screen.console.SetAttribute(kNormalAttribute);
  screen.console.Write("\x1b[1mX");
  EXPECT_EQ(screen.video.At(0, 0), (Cell{'X', 0x0F}));
}

TEST(AnsiConsoleTest, DrawsEveryOtherControlByteAsItsGlyph) {
  for (int byte = 0; byte < 256; ++byte) {
    // BEL, BS, LF, CR and ESC act instead of drawing. Tab is not among them, so it too must show
    // as a glyph and move one column.
    if (byte == 7 || byte == 8 || byte == 10 || byte == 13 || byte == 27) continue;
    SCOPED_TRACE(byte);
    Screen screen;
    screen.console.Write(static_cast<uint8_t>(byte));
    EXPECT_EQ(screen.video.At(0, 0).Char, byte);
    EXPECT_EQ(screen.video.CursorCol(), 1);
  }
}

TEST(AnsiConsoleTest, CountsBellsWithoutDrawingThem) {
  Screen screen;
  screen.console.Write("\a\a");
  EXPECT_EQ(screen.console.Bells(), 2);
  EXPECT_EQ(screen.video.At(0, 0).Char, ' ');
}

// The console can judge an ESC only by the byte after it, so both must appear, in order, once that
// byte is no "[".
TEST(AnsiConsoleTest, AnEscapeThatStartsNoSequenceShowsAsItsGlyph) {
  Screen screen;
  screen.console.Write("\x1bx");
  EXPECT_EQ(screen.video.At(0, 0).Char, 27);
  EXPECT_EQ(screen.video.At(0, 1).Char, 'x');
}

// The text on row 25 shows that the erase reaches the bottom row as well.
TEST(AnsiConsoleTest, Ed2JBlanksTheWholeScreenInTheCurrentColours) {
  Screen screen;
  screen.console.Write("\x1b[25;1Hstatus\x1b[1;1Htop\x1b[0;37;44m\x1b[2J");
  for (int row = 0; row < kScreenRows; ++row)
    for (int col = 0; col < kScreenCols; ++col)
      ASSERT_EQ(screen.video.At(row, col), (Cell{' ', 0x17})) << row << "," << col;
}

TEST(AnsiConsoleTest, ElBlanksFromTheCursorToTheEndOfTheLine) {
  Screen screen;
  // ESC[1;3H puts the cursor on the "c", which is erased too; the cursor stays there and the row
  // below is untouched.
  screen.console.Write("abcdef\r\nnext\x1b[1;3H\x1b[K");
  EXPECT_EQ(screen.video.RowText(0), "ab" + std::string(78, ' '));
  EXPECT_EQ(screen.video.RowText(1).substr(0, 4), "next");
  EXPECT_EQ(screen.video.CursorCol(), 2);
}

TEST(AnsiConsoleTest, ALineEndOnTheBottomRowScrollsTheScreen) {
  Screen screen;
  screen.console.Write("top\x1b[25;1Hlast\r\n");
  EXPECT_EQ(screen.video.RowText(23).substr(0, 4), "last");
  EXPECT_EQ(screen.video.RowText(24), std::string(80, ' '));
  EXPECT_EQ(screen.video.RowText(0).substr(0, 3), "   ");
  EXPECT_EQ(screen.video.CursorRow(), 24);
  EXPECT_EQ(screen.video.CursorCol(), 0);
}

TEST(AnsiConsoleTest, WrappingOnTheBottomRowScrollsTheScreen) {
  Screen screen;
  // The 80th "y" already wraps and scrolls, so the row of "y" is at index 23 before "z" is written
  // at the start of the blank bottom row.
  screen.console.Write("\x1b[25;1H" + std::string(80, 'y') + "z");
  EXPECT_EQ(screen.video.RowText(23), std::string(80, 'y'));
  EXPECT_EQ(screen.video.RowText(24).substr(0, 2), "z ");
  EXPECT_EQ(screen.video.CursorRow(), 24);
  EXPECT_EQ(screen.video.CursorCol(), 1);
}

}  // namespace
}  // namespace pc
