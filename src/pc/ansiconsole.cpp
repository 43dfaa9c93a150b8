#include "pc/ansiconsole.h"

#include <algorithm>
#include <utility>

#include "pc/keypath.h"

namespace pc {
namespace {

constexpr uint8_t kEsc = 27;
constexpr size_t kMaxParams = 16;
constexpr int kMaxParamValue = 9999;
// ANSI colour numbers (red = 1, blue = 4) to the PC's attribute colours (blue = 1, red = 4).
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t ComposeAttribute(uint8_t fg, uint8_t bg, bool bold, bool blink, bool reverse) {
  if (reverse) std::swap(fg, bg);
  return static_cast<uint8_t>((blink ? 0x80 : 0) | (bg << 4) | (bold ? 0x08 : 0) | fg);
}

}  // namespace

KEEPWELL_KEY_PATH void AnsiConsole::Write(uint8_t byte) {
  switch (state_) {
    case State::Text:
      // clang-format off
      switch (byte) {
        case kEsc: state_ = State::Escape; return;
        case 13: video_.SetCursor(video_.CursorRow(), 0); return;
        case 10: LineFeed(); return;
        case 8:
          if (video_.CursorCol() > 0) video_.SetCursor(video_.CursorRow(), video_.CursorCol() - 1);
          return;
        case 7: ++bells_; return;
        default: Glyph(byte); return;
      }
      // clang-format on
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        params_.clear();
        paramStarted_ = false;
        private_ = false;
        return;
      }
      // Not a control sequence: the escape shows as its glyph and the byte as itself.
      state_ = State::Text;
      Glyph(kEsc);
      Write(byte);
      return;
    case State::Csi:
      if (byte >= '0' && byte <= '9') {
        if (!paramStarted_) {
          if (params_.size() >= kMaxParams) return;
          params_.push_back(0);
          paramStarted_ = true;
        }
        params_.back() = std::min(params_.back() * 10 + (byte - '0'), kMaxParamValue);
        return;
      }
      if (byte == ';') {
        if (!paramStarted_ && params_.size() < kMaxParams) params_.push_back(-1);
        paramStarted_ = false;
        return;
      }
      if (byte == '?' || byte == '=') {
        private_ = true;
        return;
      }
      state_ = State::Text;
      Execute(byte);
      return;
  }
}

KEEPWELL_KEY_PATH void AnsiConsole::Glyph(uint8_t ch) {
  video_.WriteCharAttr(ch, attr_);
  int col = video_.CursorCol() + 1;
  if (col >= kScreenCols) {
    video_.SetCursor(video_.CursorRow(), 0);
    LineFeed();
    return;
  }
  video_.SetCursor(video_.CursorRow(), col);
}

void AnsiConsole::LineFeed() {
  if (video_.CursorRow() >= kScreenRows - 1) {
    video_.ScrollUp(0, 0, kScreenRows - 1, kScreenCols - 1, 1, kNormalAttribute);
    return;
  }
  video_.SetCursor(video_.CursorRow() + 1, video_.CursorCol());
}

int AnsiConsole::Param(size_t index, int fallback) const {
  if (index >= params_.size() || params_[index] < 0) return fallback;
  return params_[index];
}

void AnsiConsole::CursorTo(int row, int col) {
  video_.SetCursor(std::clamp(row, 0, kScreenRows - 1), std::clamp(col, 0, kScreenCols - 1));
}

void AnsiConsole::Execute(uint8_t final) {
  const int row = video_.CursorRow();
  const int col = video_.CursorCol();
  // clang-format off
  switch (final) {
    case 'H':  // CUP - Cursor Position
    case 'f':  // HVP - Horizontal and Vertical Position
      CursorTo(std::max(Param(0, 1), 1) - 1, std::max(Param(1, 1), 1) - 1);
      return;
    case 'A': CursorTo(row - std::max(Param(0, 1), 1), col); return;  // CUU - Cursor Up
    case 'B': CursorTo(row + std::max(Param(0, 1), 1), col); return;  // CUD - Cursor Down
    case 'C': CursorTo(row, col + std::max(Param(0, 1), 1)); return;  // CUF - Cursor Forward
    case 'D': CursorTo(row, col - std::max(Param(0, 1), 1)); return;  // CUB - Cursor Back
    case 'J': {  // ED - Erase in Display; 2 clears the screen and homes the cursor
      const int mode = Param(0, 0);
      if (mode == 2) {
        video_.ScrollUp(0, 0, kScreenRows - 1, kScreenCols - 1, 0, attr_);
        video_.SetCursor(0, 0);
      } else if (mode == 0) {
        video_.ScrollUp(row, col, row, kScreenCols - 1, 0, attr_);
        if (row + 1 < kScreenRows) {
          video_.ScrollUp(row + 1, 0, kScreenRows - 1, kScreenCols - 1, 0, attr_);
        }
      } else if (mode == 1) {
        if (row > 0) video_.ScrollUp(0, 0, row - 1, kScreenCols - 1, 0, attr_);
        video_.ScrollUp(row, 0, row, col, 0, attr_);
      }
      return;
    }
    case 'K':  // EL - Erase in Line, from the cursor to the end of the line
      video_.ScrollUp(row, col, row, kScreenCols - 1, 0, attr_);
      return;
    case 'm': Sgr(); return;  // SGR - Select Graphic Rendition
    case 's':                 // SCP - Save Cursor Position
      savedRow_ = row;
      savedCol_ = col;
      return;
    case 'u': CursorTo(savedRow_, savedCol_); return;  // RCP - Restore Cursor Position
    default: return;  // modes, reports and the rest: no effect on the screen
  }
  // clang-format on
}

void AnsiConsole::Sgr() {
  // An attribute set directly (SetAttribute) is where the colours start from, as ANSI.SYS
  // keeps them in the one attribute byte.
  if (attr_ != ComposeAttribute(fg_, bg_, bold_, blink_, reverse_)) {
    fg_ = attr_ & 0x07;
    bg_ = (attr_ >> 4) & 0x07;
    bold_ = (attr_ & 0x08) != 0;
    blink_ = (attr_ & 0x80) != 0;
    reverse_ = false;
  }
  if (params_.empty()) params_.push_back(0);
  for (size_t i = 0; i < params_.size(); ++i) {
    const int p = Param(i, 0);
    if (p == 0) {
      bold_ = blink_ = reverse_ = false;
      fg_ = 7;
      bg_ = 0;
    } else if (p == 1) {
      bold_ = true;
    } else if (p == 5) {
      blink_ = true;
    } else if (p == 7) {
      reverse_ = true;
    } else if (p == 22) {
      bold_ = false;
    } else if (p >= 30 && p <= 37) {
      fg_ = kAnsiToPc[p - 30];
    } else if (p >= 40 && p <= 47) {
      bg_ = kAnsiToPc[p - 40];
    }
  }
  attr_ = ComposeAttribute(fg_, bg_, bold_, blink_, reverse_);
}

}  // namespace pc
