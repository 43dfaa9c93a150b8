/*
 * Turns the PC screen's cells into escape sequences and UTF-8 text for a terminal, sending only
 * cells that differ from the last frame unless a full redraw is due. Draw works only between Begin
 * and End; EndLeaving ends too, then prints the screen as ordinary lines. Output passes through
 * pending_, which keeps what a full terminal has not taken, so Draw builds a new frame only when
 * the old one has gone out whole. A failed write sets broken_, after which Begin and Draw do
 * nothing.
 */
#include "pc/screenrenderer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pc/cp437.h"

namespace pc {
namespace {

// The PC's colour numbers (blue = 1, red = 4) to ANSI's (red = 1, blue = 4).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr char kEnterAlternateScreen[] = "\x1b[?1049h";
constexpr char kLeaveAlternateScreen[] = "\x1b[?1049l";
constexpr char kResetAndClear[] = "\x1b[0m\x1b[2J";
constexpr char kResetAttributes[] = "\x1b[0m";
constexpr char kShowCursor[] = "\x1b[?25h";  // DECTCEM
constexpr char kHideCursor[] = "\x1b[?25l";

// Patience with a terminal that does not take the last bytes: 20 x 50 ms.
constexpr int kFlushTries = 20;
constexpr int kFlushWaitMs = 50;

// CUP - Cursor Position, 1-based.
void AppendCursorTo(std::string& out, int row, int col) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(col);
  out += 'H';
}

// SGR for a PC attribute: bits 0-3 the foreground (3 = bright), 4-6 the background, 7 blink,
// which shows as a bright background rather than blinking. Bright colours are 90-97 and
// 100-107, so they do not depend on the terminal drawing bold as bright.
void AppendColours(std::string& out, uint8_t attr) {
  // Attribute 0x1E: foreground 6 maps to 3, bright, so 93; background 1 maps to 4, so 44. The
  // sequence is ESC[0;93;44m.
  const int fg = kPcToAnsi[attr & 0x07] + ((attr & 0x08) ? 90 : 30);
  const int bg = kPcToAnsi[(attr >> 4) & 0x07] + ((attr & 0x80) ? 100 : 40);
  out += "\x1b[0;";
  out += std::to_string(fg);
  out += ';';
  out += std::to_string(bg);
  out += 'm';
}

}  // namespace

ScreenRenderer::~ScreenRenderer() {
  End();
}

void ScreenRenderer::SetSize(int rows, int cols) {
  if (rows <= 0 || cols <= 0) {  // a terminal that does not know its size
    rows = kScreenRows;
    cols = kScreenCols;
  }
  if (rows == rows_ && cols == cols_) return;
  rows_ = rows;
  cols_ = cols;
  fullRedraw_ = true;
}

void ScreenRenderer::Begin() {
  if (begun_ || broken_) return;
  begun_ = true;
  pending_ += kEnterAlternateScreen;
  fullRedraw_ = true;
  Flush();
}

void ScreenRenderer::End() {
  if (!begun_) return;
  begun_ = false;
  if (broken_) return;
  FlushPatiently();
  pending_ += kResetAttributes;
  pending_ += kShowCursor;
  pending_ += kLeaveAlternateScreen;
  FlushPatiently();
  // Bytes still not taken are dropped, so that a later Begin does not start with leftovers.
  pending_.clear();
}

void ScreenRenderer::EndLeaving(const Video& video) {
  if (!begun_ || broken_) return;
  End();
  // End flushes, and that may have found the terminal gone.
  if (broken_) return;
  pending_ = ScreenLines(video);
  FlushPatiently();
  pending_.clear();
}

void ScreenRenderer::Draw(const Video& video) {
  if (!begun_ || broken_) return;
  // A frame the terminal has not taken yet goes first; the next one waits for it.
  if (!pending_.empty() && !Flush()) return;
  pending_ = Frame(video);
  Flush();
}

std::string ScreenRenderer::Frame(const Video& video) {
  if (!fullRedraw_ && video.Generation() == shownGeneration_) return {};
  shownGeneration_ = video.Generation();
  const bool full = fullRedraw_;
  fullRedraw_ = false;

  std::string out;
  if (full) {
    out += kResetAndClear;
    // No attribute byte equals -1, so the first cell written sends its colours.
    shownAttr_ = -1;
    cursorKnown_ = false;
  }
  const int visibleRows = std::min(rows_, kScreenRows);
  const int visibleCols = std::min(cols_, kScreenCols);
  // A short terminal shows the bottom rows: with three rows too few, firstRow is 3 and screen row
  // 3 lands on terminal row 1.
  const int firstRow = kScreenRows - visibleRows;
  bool wrote = false;
  for (int row = firstRow; row < kScreenRows; ++row) {
    bool inRun = false;
    for (int col = 0; col < visibleCols; ++col) {
      const Cell& cell = video.At(row, col);
      if (!full && shown_[row][col] == cell) {
        // A skipped cell leaves the terminal's cursor behind, so the next changed cell needs its
        // own move. If columns 4, 5 and 9 changed, moves go out for 4 and 9 only.
        inRun = false;
        continue;
      }
      if (!inRun) AppendCursorTo(out, row - firstRow + 1, col + 1);
      inRun = true;
      if (cell.Attr != shownAttr_) {
        AppendColours(out, cell.Attr);
        shownAttr_ = cell.Attr;
      }
      AppendUtf8(out, Cp437ToUnicode(cell.Char));
      // Recorded when queued, not when written; this holds because pending_ is sent whole before
      // another frame is compared.
      shown_[row][col] = cell;
      wrote = true;
    }
  }

  const bool show =
      video.CursorVisible() && video.CursorRow() >= firstRow && video.CursorCol() < visibleCols;
  if (show) {
    const int row = video.CursorRow() - firstRow + 1;
    const int col = video.CursorCol() + 1;
    // Writing cells moves the terminal's cursor, so it is put back even when the PC's has not
    // moved.
    if (wrote || !cursorKnown_ || row != cursorRow_ || col != cursorCol_) {
      AppendCursorTo(out, row, col);
    }
    cursorKnown_ = true;
    cursorRow_ = row;
    cursorCol_ = col;
  } else if (wrote) {
    cursorKnown_ = false;
  }
  if (full || show != cursorShown_) {
    out += show ? kShowCursor : kHideCursor;
    cursorShown_ = show;
  }
  return out;
}

std::string ScreenRenderer::ScreenLines(const Video& video) const {
  // The last column of each row that shows anything, -1 for a row that shows nothing.
  std::array<int, kScreenRows> lastShown{};
  int firstRow = -1;
  int lastRow = -1;
  const int visibleCols = std::min(cols_, kScreenCols);
  for (int row = 0; row < kScreenRows; ++row) {
    lastShown[row] = -1;
    for (int col = 0; col < visibleCols; ++col) {
      const Cell& cell = video.At(row, col);
      // A blank still counts as shown when its background or blink bits are set: a space with
      // attribute 0x17 is kept, one with 0x07 at the row's end is cut.
      const bool blank = cell.Char == ' ' || cell.Char == 0 || cell.Char == 0xFF;
      if (!blank || (cell.Attr & 0xF0) != 0) lastShown[row] = col;
    }
    if (lastShown[row] >= 0) {
      if (firstRow < 0) firstRow = row;
      lastRow = row;
    }
  }
  std::string out;
  if (firstRow < 0) return out;
  for (int row = firstRow; row <= lastRow; ++row) {
    int attr = -1;
    for (int col = 0; col <= lastShown[row]; ++col) {
      const Cell& cell = video.At(row, col);
      if (cell.Attr != attr) {
        AppendColours(out, cell.Attr);
        attr = cell.Attr;
      }
      AppendUtf8(out, Cp437ToUnicode(cell.Char));
    }
    // Reset before the line break, so that a coloured background does not run on into the next
    // line.
    if (attr >= 0) out += kResetAttributes;
    out += "\r\n";
  }
  return out;
}

bool ScreenRenderer::Flush() {
  while (!pending_.empty()) {
    const ssize_t n = ::write(fd_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The unsent rest stays in pending_, and the next Flush resumes at the exact byte, even inside
    // an escape sequence.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    broken_ = true;
    pending_.clear();
    return false;
  }
  return true;
}

void ScreenRenderer::FlushPatiently() {
  for (int i = 0; i < kFlushTries && !Flush() && !broken_; ++i) {
    pollfd out{fd_, POLLOUT, 0};
    ::poll(&out, 1, kFlushWaitMs);
  }
}

}  // namespace pc
