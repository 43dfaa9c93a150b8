// Code page 437, the PC's character set, and Unicode. The table gives the glyph each byte shows
// on a PC screen, control bytes included (3 is a heart, 27 an arrow); byte 0 shows as a blank.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// The glyph that `byte` shows on the PC screen.
char32_t Cp437ToUnicode(uint8_t byte);

// The code page 437 byte for a Unicode character, or nothing when the code page has none.
// Characters 0 to 127 give themselves (so a control such as CR stays a control); the glyphs of
// bytes 1 to 31 and 127 (a heart, an arrow) give their bytes too.
std::optional<uint8_t> UnicodeToCp437(char32_t ch);

// Appends the UTF-8 form of `ch`; characters that are no Unicode scalar value give U+FFFD.
void AppendUtf8(std::string& out, char32_t ch);

// The glyphs of a code page 437 text as UTF-8, as they show on the PC screen.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace pc
