/*
 * Checks the table between code page 437 bytes and Unicode in both directions, and the UTF-8
 * encoding built on it.
 */
#include "pc/cp437.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(Cp437Test, ShowsEachByteAsThePcDrawsIt) {
  const struct {
    uint8_t Byte;
    char32_t Glyph;
  } cases[] = {
      {0x00, U' '}, {0x01, U'☺'}, {0x03, U'♥'}, {0x06, U'♠'}, {0x0D, U'♪'}, {0x1B, U'←'},
      {0x1F, U'▼'}, {'A', U'A'},  {0x7F, U'⌂'}, {0x82, U'é'}, {0xB3, U'│'}, {0xC4, U'─'},
      {0xC9, U'╔'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xF9, U'∙'}, {0xFA, U'·'}, {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Byte);
    EXPECT_EQ(Cp437ToUnicode(c.Byte), c.Glyph);
  }
}

TEST(Cp437Test, EveryGlyphLeadsBackToItsByte) {
  // Starts at 1 because byte 0 draws as a space, the same glyph as byte 32, so it cannot lead back
  // to itself.
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(byte))), byte);
  }
}

// Byte 13 is thus reached from two characters, the note it draws as and the carriage return
// itself. 0x110000 lies just past the last Unicode code point.
TEST(Cp437Test, ControlsStayControlsAndForeignCharactersHaveNoByte) {
  EXPECT_EQ(UnicodeToCp437(U'\r'), 13);
  EXPECT_EQ(UnicodeToCp437(U'\x1b'), 27);
  EXPECT_EQ(UnicodeToCp437(U'€'), std::nullopt);
  EXPECT_EQ(UnicodeToCp437(U'ł'), std::nullopt);
  EXPECT_EQ(UnicodeToCp437(0x110000), std::nullopt);
}

TEST(Cp437Test, EncodesUtf8) {
  const struct {
    char32_t Ch;
    const char* Utf8;
  } cases[] = {
      {U'A', "A"},
      {U'é', "\xC3\xA9"},
      {U'♥', "\xE2\x99\xA5"},
      {U'😀', "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},  // a surrogate is no character
  };
  for (const auto& c : cases) {
    std::string out;
    AppendUtf8(out, c.Ch);
    EXPECT_EQ(out, c.Utf8);
  }
  // The length is given because the string holds a zero byte, which would otherwise end it after
  // two bytes.
  EXPECT_EQ(Cp437ToUtf8(std::string("\x03\xDB\x00x", 4)), "♥█ x");
}

}  // namespace
}  // namespace pc
