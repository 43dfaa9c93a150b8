// The PC's colour text screen: 80 x 25 cells of (code page 437 byte, attribute), the cursor
// and its shape, and the video BIOS services the door calls (interrupt 10h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;
inline constexpr uint8_t kNormalAttribute = 0x07;  // light grey on black

struct Cell {
  uint8_t Char = ' ';
  uint8_t Attr = kNormalAttribute;
  bool operator==(const Cell&) const = default;
};

class Video {
 public:
  Video();

  // Rows and columns count from 0, as the BIOS counts them.
  const Cell& At(int row, int col) const { return cells_[row][col]; }
  void Put(int row, int col, Cell cell);

  // AH=02h / AH=03h: cursor position on page 0 (clamped to the screen).
  void SetCursor(int row, int col);
  int CursorRow() const { return cursorRow_; }
  int CursorCol() const { return cursorCol_; }

  // AH=01h: cursor start and end scan lines; a start line with bit 5 set (32) hides it.
  void SetCursorShape(int startLine, int endLine);
  int CursorEndLine() const { return cursorEnd_; }
  bool CursorVisible() const { return (cursorStart_ & 0x20) == 0; }

  // AH=0Fh: the current video mode (3 = 80x25 colour text, 7 = monochrome); this machine's
  // screen is always in colour.
  int VideoMode() const { return kColourText; }

  // AH=06h: scroll the window up by `lines`; 0 blanks the whole window. New lines get `attr`.
  void ScrollUp(int top, int left, int bottom, int right, int lines, uint8_t attr);

  // AH=0Ah: write a character at the cursor keeping the cell's attribute; the cursor stays.
  void WriteCharKeepAttr(uint8_t ch);
  // AH=09h: write a character with an attribute at the cursor; the cursor stays.
  void WriteCharAttr(uint8_t ch, uint8_t attr);

  // Counts every change of cells, cursor or shape, so a renderer can tell when to draw.
  uint64_t Generation() const { return generation_; }

  // The bytes of one row, for tests and logs.
  std::string RowText(int row) const;

 private:
  static constexpr int kColourText = 3;
  std::array<std::array<Cell, kScreenCols>, kScreenRows> cells_{};
  int cursorRow_ = 0;
  int cursorCol_ = 0;
  int cursorStart_ = 6;
  int cursorEnd_ = 7;
  uint64_t generation_ = 0;
};

}  // namespace pc
