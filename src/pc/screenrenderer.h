// Draws the PC's text screen on a real terminal: each cell's code page 437 glyph as UTF-8, its
// attribute as SGR colours, then the cursor. A shadow copy of what the terminal shows lets each
// frame carry only the cells that changed, in one write. Cell bytes are never sent as they are,
// so control bytes in the door's text (an ESC in a caller's name) show as glyphs and cannot
// act on the terminal.
//
// A terminal smaller than 80x25 shows the bottom rows that fit, so that the status rows stay in
// view, and the left columns that fit. A larger one shows the screen at its top left.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/video.h"

namespace pc {

class ScreenRenderer {
 public:
  // Draws on the terminal open on `fd`, which stays the caller's to close. Writes that the
  // terminal cannot take at once (a non-blocking descriptor) wait for the next Draw.
  explicit ScreenRenderer(int fd) : fd_(fd) {}
  // Gives the screen back when the program ends without End, by an exception for instance.
  ~ScreenRenderer();
  ScreenRenderer(const ScreenRenderer&) = delete;
  ScreenRenderer& operator=(const ScreenRenderer&) = delete;

  // The terminal's rows and columns; a change draws the whole screen again.
  void SetSize(int rows, int cols);
  // Switches the terminal to its alternate screen; the next Draw draws every cell.
  void Begin();
  // Gives the terminal its own screen back: attributes reset, cursor shown, alternate screen
  // left.
  void End();
  bool Begun() const { return begun_; }
  // The program ends: gives the terminal its own screen back as End does, then writes the
  // door's last screen on it as lines of text, so that it stays above what comes next.
  void EndLeaving(const Video& video);
  // Draws what changed since the last frame. Writes nothing when the screen did not change.
  void Draw(const Video& video);
  // True when the next Draw has something to write.
  bool HasChanges(const Video& video) const {
    return fullRedraw_ || video.Generation() != shownGeneration_;
  }
  // True once a write failed for good (the terminal is gone); nothing is written after that.
  bool Broken() const { return broken_; }

  // The bytes of the next frame; the shadow copy counts them as shown. Empty when nothing
  // changed.
  std::string Frame(const Video& video);
  // The screen as lines of text in their colours, each ended by CR LF: the rows from the first
  // to the last one with something on it, each up to its last cell that shows (a blank on a
  // coloured background shows), cut at the terminal's width.
  std::string ScreenLines(const Video& video) const;

 private:
  // Writes what waits; false while some of it still waits.
  bool Flush();
  // Flush, waiting a little for a terminal that is slow to take the bytes.
  void FlushPatiently();

  int fd_;
  bool begun_ = false;
  bool broken_ = false;
  std::string pending_;
  int rows_ = kScreenRows;
  int cols_ = kScreenCols;
  bool fullRedraw_ = true;
  uint64_t shownGeneration_ = 0;
  std::array<std::array<Cell, kScreenCols>, kScreenRows> shown_{};
  // What the terminal is known to be in: its colours (-1 unknown), cursor and visibility.
  int shownAttr_ = -1;
  bool cursorKnown_ = false;
  int cursorRow_ = 0;
  int cursorCol_ = 0;
  bool cursorShown_ = true;
};

}  // namespace pc
