// What a caller's terminal takes, found out from the terminal rather than asked of the caller:
// the host asks for the cursor's position (ESC [ 6 n) before and after one UTF-8 character.
// A terminal that reports it understands ANSI; one whose cursor moved one column between the
// reports shows UTF-8, one that moved two shows the character's two bytes each as a glyph (a
// PC's code page 437, or Latin-1). A terminal that reports nothing is asked.
#pragma once

#include <string>
#include <string_view>

namespace host {

class TerminalProbe {
 public:
  // The bytes that ask: at the start of the line, a report, é (C3 A9), a report, and the line
  // blanked again, the probe's own marks on a terminal that shows them included.
  static std::string Question();

  // Takes the terminal's cursor position reports (ESC [ row ; column R) out of what the caller
  // sent, up to the two it waits for; gives back the rest, a report split across two pieces
  // included once it proves to be none.
  std::string Take(std::string_view bytes);
  bool Answered() const { return reports_ == 2; }
  // The terminal's cursor moved one column for the one character.
  bool Utf8() const;

 private:
  int reports_ = 0;
  int rows_[2] = {0, 0};
  int columns_[2] = {0, 0};
  std::string held_;  // what may be the start of a report
};

}  // namespace host
