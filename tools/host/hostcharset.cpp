/*
 * Converts text between code page 437 and a UTF-8 terminal, and homes the cursor after a screen
 * clear. Call::Send runs Filter before Cp437ToTerminal. Filter and Decode keep their progress
 * between calls, so a sequence split over two chunks still counts, and each line needs its own
 * objects.
 */
#include "host/hostcharset.h"

#include <cstdint>

#include "pc/cp437.h"

namespace host {

std::string Cp437ToTerminal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    // ESC must pass unchanged or terminal sequences would break; control bytes not listed here
    // become their glyphs.
    if (b == '\r' || b == '\n' || b == '\b' || b == '\a' || b == '\t' || b == '\f' || b == 0x1B) {
      out += c;
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      pc::AppendUtf8(out, pc::Cp437ToUnicode(b));
    }
  }
  return out;
}

std::string ClearScreenHome::Filter(std::string_view bytes) {
  static constexpr std::string_view kClear = "\x1b[2J";
  std::string out;
  out.reserve(bytes.size() + 3);
  for (char c : bytes) {
    out += c;
    if (c == kClear[matched_]) {
      if (++matched_ == kClear.size()) {
        out += "\x1b[H";
        matched_ = 0;
      }
    } else {
      // ESC occurs only at the start of the pattern, so a mismatch can restart at 1 or 0: ESC ESC
      // [2J still matches.
      matched_ = c == kClear[0] ? 1 : 0;
    }
  }
  return out;
}

std::string Utf8ToCp437::Decode(std::string_view bytes) {
  std::string out;
  auto put = [&out](char32_t ch) {
    // A glyph of a control byte (a heart is 3) is typed as text, never as a control.
    const auto byte = pc::UnicodeToCp437(ch);
    out += byte && *byte >= 0x20 && *byte != 0x7F ? static_cast<char>(*byte) : '?';
  };
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (missing_ > 0) {
      if ((b & 0xC0) == 0x80) {
        // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        pending_ = (pending_ << 6) | (b & 0x3F);
        if (--missing_ == 0) put(pending_);
        continue;
      }
      // The sequence broke off: the lead byte counts as one malformed character, and this
      // byte starts afresh.
      missing_ = 0;
      out += '?';
    }
    if (b < 0x80) {
      out += c;
    } else if ((b & 0xE0) == 0xC0 && b >= 0xC2) {
      pending_ = b & 0x1F;
      missing_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
      pending_ = b & 0x0F;
      missing_ = 2;
    } else if ((b & 0xF8) == 0xF0 && b <= 0xF4) {
      pending_ = b & 0x07;
      missing_ = 3;
    } else {
      // Stray continuation bytes land here, as do C0 and C1, which could only begin overlong
      // forms, and leads above F4, past Unicode's end.
      out += '?';
    }
  }
  return out;
}

}  // namespace host
