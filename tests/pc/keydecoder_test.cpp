#include "pc/keydecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/keyboard.h"

namespace pc {
namespace {

using Keys = std::vector<uint16_t>;

Keys Decode(KeyDecoder& decoder, const std::string& bytes) {
  for (char c : bytes) decoder.Add(static_cast<uint8_t>(c));
  return decoder.TakeKeys();
}

Keys Decode(const std::string& bytes) {
  KeyDecoder decoder;
  return Decode(decoder, bytes);
}

constexpr uint16_t Ext(uint8_t scanCode) {
  return ExtendedKey(scanCode);
}

struct KeyCase {
  const char* Name;
  std::string Bytes;
  Keys Expected;
};

TEST(KeyDecoderTest, DecodesWhatTerminalsSendForTheirKeys) {
  const KeyCase cases[] = {
      {"xterm F1", "\x1bOP", {Ext(scan::F1)}},
      {"xterm F4", "\x1bOS", {Ext(scan::F4)}},
      {"xterm F5", "\x1b[15~", {Ext(scan::F5)}},
      {"xterm F6", "\x1b[17~", {Ext(scan::F6)}},
      {"xterm F8", "\x1b[19~", {Ext(scan::F8)}},
      {"xterm F9", "\x1b[20~", {Ext(scan::F9)}},
      {"xterm F10", "\x1b[21~", {Ext(scan::F10)}},
      {"xterm F11", "\x1b[23~", {Ext(scan::F11)}},
      {"xterm F12", "\x1b[24~", {Ext(scan::F12)}},
      {"xterm Ctrl-F10", "\x1b[21;5~", {Ext(scan::CtrlF10)}},
      {"xterm Shift-F10", "\x1b[21;2~", {Ext(0x5D)}},
      {"xterm Alt-F10", "\x1b[21;3~", {Ext(0x71)}},
      {"xterm Ctrl-F1", "\x1b[1;5P", {Ext(0x5E)}},
      {"old xterm Ctrl-F1", "\x1bO5P", {Ext(0x5E)}},
      {"rxvt F1", "\x1b[11~", {Ext(scan::F1)}},
      {"rxvt Ctrl-F10", "\x1b[21^", {Ext(scan::CtrlF10)}},
      {"rxvt Shift-F10", "\x1b[21$", {Ext(0x5D)}},
      {"linux console F1", "\x1b[[A", {Ext(scan::F1)}},
      {"linux console F5", "\x1b[[E", {Ext(scan::F5)}},
      {"xterm Home", "\x1b[H", {Ext(scan::Home)}},
      {"xterm Home in cursor key mode", "\x1bOH", {Ext(scan::Home)}},
      {"VT220, screen and tmux Home", "\x1b[1~", {Ext(scan::Home)}},
      {"rxvt Home", "\x1b[7~", {Ext(scan::Home)}},
      {"xterm End", "\x1b[F", {Ext(scan::End)}},
      {"xterm End in cursor key mode", "\x1bOF", {Ext(scan::End)}},
      {"VT220, screen and tmux End", "\x1b[4~", {Ext(scan::End)}},
      {"rxvt End", "\x1b[8~", {Ext(scan::End)}},
      {"PgUp", "\x1b[5~", {Ext(scan::PgUp)}},
      {"PgDn", "\x1b[6~", {Ext(scan::PgDn)}},
      {"Insert", "\x1b[2~", {Ext(scan::Insert)}},
      {"Delete", "\x1b[3~", {Ext(scan::Delete)}},
      {"cursor keys",
       "\x1b[A\x1b[B\x1b[C\x1b[D",
       {Ext(scan::Up), Ext(scan::Down), Ext(scan::Right), Ext(scan::Left)}},
      {"cursor keys in cursor key mode",
       "\x1bOA\x1bOB\x1bOC\x1bOD",
       {Ext(scan::Up), Ext(scan::Down), Ext(scan::Right), Ext(scan::Left)}},
      {"xterm Ctrl-Right", "\x1b[1;5C", {Ext(0x74)}},
      {"rxvt Ctrl-Up", "\x1bOa", {Ext(0x8D)}},
      {"Shift-Tab", "\x1b[Z", {Ext(0x0F)}},
      {"keypad Enter", "\x1bOM", {AsciiKey(13)}},
      {"Backspace (DEL) is the PC's backspace", "\x7f", {AsciiKey(8)}},
      {"Ctrl-H stays backspace", "\b", {AsciiKey(8)}},
      {"Enter (CR) stays 13", "\r", {AsciiKey(13)}},
      {"Ctrl-J stays 10", "\n", {AsciiKey(10)}},
      {"letters and digits are themselves", "aZ5*", {'a', 'Z', '5', '*'}},
      {"Ctrl-C is a key", "\x03", {AsciiKey(3)}},
      {"a key right after a sequence", "\x1b[Aab", {Ext(scan::Up), 'a', 'b'}},
      {"ESC and a letter at once are Escape and the letter", "\x1bx", {27, 'x'}},
      {"two ESCs and a sequence", "\x1b\x1b[A", {27, Ext(scan::Up)}},
      {"UTF-8 e acute is its code page byte", "\xC3\xA9", {AsciiKey(0x82)}},
      {"UTF-8 full block", "\xE2\x96\x88", {AsciiKey(0xDB)}},
      {"UTF-8 without a code page byte is dropped",
       "\xE2\x82\xAC"
       "a",
       {'a'}},
      {"UTF-8 outside the basic plane is dropped",
       "\xF0\x9F\x98\x80"
       "a",
       {'a'}},
      {"a broken-off UTF-8 character is dropped", "\xC3x", {'x'}},
      {"a stray continuation byte is dropped", "\x80x", {'x'}},
      {"an overlong UTF-8 form is dropped", "\xE0\x81\x81x", {'x'}},
      {"an unknown key sequence is swallowed whole", "\x1b[99~x", {'x'}},
      {"VT220 F13 is swallowed", "\x1b[25~", {}},
      {"a terminal's report is swallowed", "\x1b[?1;2c", {}},
      {"bracketed paste marks are swallowed", "\x1b[200~hi\x1b[201~", {'h', 'i'}},
      {"keypad 5 is swallowed", "\x1b[E", {}},
      {"a sequence with many numbers is swallowed",
       "\x1b[1;2;3;4;5;6;7;8;9;1;2;3;4;5;6;7;8;9~x",
       {'x'}},
      {"a control byte breaks a sequence off and counts", "\x1b[2\r", {AsciiKey(13)}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Decode(c.Bytes), c.Expected);
  }
}

TEST(KeyDecoderTest, ALoneEscapeIsEscapeAfterAPause) {
  KeyDecoder decoder;
  EXPECT_EQ(Decode(decoder, "\x1b"), Keys{});
  EXPECT_EQ(decoder.MsUntilTimeout(), KeyDecoder::kEscapeDelayMs);
  decoder.Timeout(KeyDecoder::kEscapeDelayMs - 1);
  EXPECT_EQ(decoder.TakeKeys(), Keys{});
  EXPECT_EQ(decoder.MsUntilTimeout(), 1);
  decoder.Timeout(1);
  EXPECT_EQ(decoder.TakeKeys(), Keys{27});
  EXPECT_EQ(decoder.MsUntilTimeout(), -1);
}

TEST(KeyDecoderTest, EscapeAndAnIntroducerAfterAPauseAreTwoKeys) {
  KeyDecoder decoder;
  Decode(decoder, "\x1b[");
  decoder.Timeout(KeyDecoder::kEscapeDelayMs);
  EXPECT_EQ(decoder.TakeKeys(), (Keys{27, '['}));
  Decode(decoder, "\x1bO");
  decoder.Timeout(KeyDecoder::kEscapeDelayMs);
  EXPECT_EQ(decoder.TakeKeys(), (Keys{27, 'O'}));
}

TEST(KeyDecoderTest, ASequenceBrokenOffByAPauseIsDropped) {
  KeyDecoder decoder;
  Decode(decoder, "\x1b[2");
  decoder.Timeout(KeyDecoder::kEscapeDelayMs);
  EXPECT_EQ(decoder.TakeKeys(), Keys{});
  EXPECT_EQ(Decode(decoder, "a"), Keys{'a'});
}

TEST(KeyDecoderTest, ASequenceSplitOverShortPausesStaysWhole) {
  KeyDecoder decoder;
  Keys keys;
  for (char c : std::string("\x1b[21;5~")) {
    decoder.Add(static_cast<uint8_t>(c));
    decoder.Timeout(KeyDecoder::kEscapeDelayMs - 10);  // every byte starts the pause anew
    for (uint16_t key : decoder.TakeKeys()) keys.push_back(key);
  }
  EXPECT_EQ(keys, Keys{Ext(scan::CtrlF10)});
  EXPECT_EQ(decoder.MsUntilTimeout(), -1);
}

TEST(KeyDecoderTest, ATimeoutWithNothingPendingDoesNothing) {
  KeyDecoder decoder;
  decoder.Timeout(1000);
  EXPECT_EQ(decoder.TakeKeys(), Keys{});
  EXPECT_EQ(Decode(decoder, "\x1bOQ"), Keys{Ext(scan::F2)});
}

}  // namespace
}  // namespace pc
