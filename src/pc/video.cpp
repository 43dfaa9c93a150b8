/*
 * Keeps a text screen as a grid of cells in memory, changed one cell at a time, at the cursor, or
 * by scrolling a window. The two writers at the cursor use the position SetCursor last stored and
 * do not move it. A shared counter goes up with each change that is carried out, even one that
 * writes the value already there.
 */
#include "pc/video.h"

#include <algorithm>

#include "pc/keypath.h"

namespace pc {

Video::Video() = default;

void Video::Put(int row, int col, Cell cell) {
  // A cell off the screen is dropped, and the counter stays as it was.
  if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols) return;
  cells_[row][col] = cell;
  ++generation_;
}

// The clamp is what lets the cursor writers index the grid without a check.
KEEPWELL_KEY_PATH void Video::SetCursor(int row, int col) {
  cursorRow_ = std::clamp(row, 0, kScreenRows - 1);
  cursorCol_ = std::clamp(col, 0, kScreenCols - 1);
  ++generation_;
}

void Video::SetCursorShape(int startLine, int endLine) {
  cursorStart_ = startLine;
  cursorEnd_ = endLine;
  ++generation_;
}

void Video::ScrollUp(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  top = std::clamp(top, 0, kScreenRows - 1);
  bottom = std::clamp(bottom, 0, kScreenRows - 1);
  left = std::clamp(left, 0, kScreenCols - 1);
  right = std::clamp(right, 0, kScreenCols - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  // With `lines` equal to the height no row has a source inside the window, so all of it goes
  // blank; the cap also keeps `row + lines` small.
  if (lines <= 0 || lines >= height) lines = height;
  // Row by row from the top, each from the row `lines` below it (not written yet) or blank.
  const int width = right - left + 1;
  for (int row = top; row <= bottom; ++row) {
    const int from = row + lines;
    Cell* to = &cells_[row][left];
    if (from <= bottom) {
      std::copy_n(&cells_[from][left], width, to);
    } else {
      std::fill_n(to, width, Cell{' ', attr});
    }
  }
  ++generation_;
}

void Video::WriteCharKeepAttr(uint8_t ch) {
  cells_[cursorRow_][cursorCol_].Char = ch;
  ++generation_;
}

KEEPWELL_KEY_PATH void Video::WriteCharAttr(uint8_t ch, uint8_t attr) {
  cells_[cursorRow_][cursorCol_] = Cell{ch, attr};
  ++generation_;
}

std::string Video::RowText(int row) const {
  std::string text;
  for (const Cell& cell : cells_[row]) text.push_back(static_cast<char>(cell.Char));
  return text;
}

}  // namespace pc
