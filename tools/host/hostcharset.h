// Translation for callers whose terminal wants UTF-8: the door's code page 437 bytes to the
// glyphs a PC screen shows, and the caller's UTF-8 back to code page 437.
#pragma once

#include <string>
#include <string_view>

namespace host {

// CR, LF, BS, BEL, TAB, FF and ESC stay controls, so that lines, the bell, tabs, the plain
// clear screen (FF) and colour sequences work; every other byte becomes the UTF-8 form of its
// glyph (3 a heart, B3h a vertical line).
std::string Cp437ToTerminal(std::string_view bytes);

// An ANSI.SYS clear screen (ESC [ 2 J) also puts the cursor home; a VT100-style terminal
// leaves it where it was. This filter adds ESC [ H after each one, so that the door's screens
// start at the top on every terminal; a sequence split across two pieces is found as well.
class ClearScreenHome {
 public:
  std::string Filter(std::string_view bytes);

 private:
  size_t matched_ = 0;
};

// The caller's UTF-8, a piece at a time: a character split across two pieces is kept until
// its last byte comes. A character the code page has no byte for, and a malformed sequence,
// give "?".
class Utf8ToCp437 {
 public:
  std::string Decode(std::string_view bytes);

 private:
  char32_t pending_ = 0;
  int missing_ = 0;  // continuation bytes still to come
};

}  // namespace host
