// DOS direct console output through an ANSI.SYS-style driver: the bytes the door writes to the
// local screen are interpreted here and drawn into the video cells. A parser feeds an
// executor: cursor moves, erases, colours and glyphs. The same model serves as the caller's
// screen in tests (a whole 25-row screen, as an ANSI-BBS terminal has).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pc/video.h"

namespace pc {

class AnsiConsole {
 public:
  explicit AnsiConsole(Video& video) : video_(video) {}

  void Write(uint8_t byte);
  void Write(std::string_view bytes) {
    for (char c : bytes) Write(static_cast<uint8_t>(c));
  }

  // Sets the attribute that the next glyph gets (SGR state).
  void SetAttribute(uint8_t attr) { attr_ = attr; }
  // Bells written so far (BEL is not drawn).
  int Bells() const { return bells_; }

 private:
  enum class State { Text, Escape, Csi };

  void Glyph(uint8_t ch);
  void LineFeed();
  void Execute(uint8_t final);
  int Param(size_t index, int fallback) const;
  void Sgr();
  void CursorTo(int row, int col);

  Video& video_;
  State state_ = State::Text;
  std::vector<int> params_;
  bool paramStarted_ = false;
  bool private_ = false;
  uint8_t attr_ = kNormalAttribute;
  bool bold_ = false;
  bool blink_ = false;
  bool reverse_ = false;
  uint8_t fg_ = 7;
  uint8_t bg_ = 0;
  int savedRow_ = 0;
  int savedCol_ = 0;
  int bells_ = 0;
};

}  // namespace pc
