// The prompt line and the field editor, as the sysop sees them on the local screen.
#include "frame/prompt.h"

#include <gtest/gtest.h>

#include <functional>

#include "door/keys.h"
#include "door/number.h"
#include "door/terminal.h"
#include "support/bare.h"

namespace {

// Drops trailing blanks only, because a screen row comes back padded to full width. Leading blanks
// stay, so the "  5" echo below remains distinct from "5", and an all-blank row becomes an empty
// string.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(Prompt, ChoiceListsAndTailAsTheCallerReadsThem) {
  struct Case {
    const char* label;
    const char* question;
    const char* first;
    const char* second;
    const char* tail;
    // Nonzero puts the remaining minutes in front of the label. The first case alone passes 1 and
    // so expects "[45 mins] "; the others pass 0 and show no time although the minutes are set for
    // them too.
    int16_t time;
    const char* shown;
  } cases[] = {
      {"Keepwell ", "Command", "", "?", " = Help", 1, "[45 mins] Keepwell Command [?] = Help : "},
      {"ByteVault ", "Deposit Or Withdraw?", "D/W", "Enter", " = Quit", 0,
       "ByteVault Deposit Or Withdraw? [D/W] [Enter] = Quit : "},
      {"", "Delete This User?", "Y/N", "Enter", " = No", 0,
       "Delete This User? [Y/N] [Enter] = No : "},
      {"", "Enter Date", "mm/dd/yy", "Enter", " = Abort", 0,
       "Enter Date [mm/dd/yy] [Enter] = Abort : "},
  };
  for (const Case& c : cases) {
    rig::BareDoor bare;
    bare.door.State.MinutesAtEntry = 45;
    ShowPrompt(bare.door, c.label, c.question, c.first, c.second, c.tail, c.time);
    EXPECT_EQ(bare.Row(1).substr(0, std::string(c.shown).size()), c.shown);
    // The cursor column proves the blank after the colon was really written. The row comparison
    // above cannot, since the padding of the row would look the same.
    EXPECT_EQ(bare.door.Pc.video.CursorCol(), static_cast<int>(std::string(c.shown).size()));
  }
}

TEST(Prompt, SeparatorsAreYellowAndChoicesRed) {
  rig::BareDoor bare;
  // Colours are sent only with Graphics on. With an empty label the Q stands in column 0, so the
  // list begins in column 3 and the bracket closes in column 8.
  bare.door.State.Graphics = 1;
  ShowPrompt(bare.door, "", "Q", "1-120", "", "", 0);
  // "Q [1-120] : "
  const pc::Video& v = bare.door.Pc.video;
  EXPECT_EQ(v.At(0, 3), (pc::Cell{'1', 0x0C}));  // bright red
  EXPECT_EQ(v.At(0, 4), (pc::Cell{'-', 0x0E}));  // bright yellow
  EXPECT_EQ(v.At(0, 5), (pc::Cell{'1', 0x0C}));
  EXPECT_EQ(v.At(0, 8), (pc::Cell{']', 0x0E}));
}

TEST(Prompt, AllSlashesAreSplitOffBeforeAnyDash) {
  // R red choice, Y yellow bracket or separator; the list starts after "Q [".
  struct Case {
    const char* list;
    // One letter for each character of the list, so both strings must have the same length.
    const char* colours;
  } cases[] = {
      // clang-format off
      {"A-B/C", "RRRYR"},  // A-B before the slash is one red piece
      {"1-120", "RYRRR"},
      {"N/T/F", "RYRYR"},
      {"D/Max=45", "RYRRRRRR"},
      {"a/b-c/d-e", "RYRRRYRYR"},
      // clang-format on
  };
  // A dash separates only in the piece after the last slash. In "a/b-c/d-e" the piece b-c stays
  // red as a whole, while d-e is split into red d, yellow dash and red e. A list without a slash,
  // such as 1-120, is split at its dash directly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    rig::BareDoor bare;
    bare.door.State.Graphics = 1;
    ShowPrompt(bare.door, "", "Q", c.list, "", "", 0);
    const std::string list = c.list;
    // The 7 counts the fixed characters around the list: three in "Q [" and four in "] : ".
    EXPECT_EQ(bare.Row(1).substr(0, list.size() + 7), "Q [" + list + "] : ");
    const pc::Video& v = bare.door.Pc.video;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(v.At(0, static_cast<int>(3 + i)).Attr, c.colours[i] == 'R' ? 0x0C : 0x0E) << i;
    }
    EXPECT_EQ(v.At(0, static_cast<int>(3 + list.size())).Attr, 0x0E);  // the closing bracket
  }
}

// One run of the field editor: the keys typed, the most characters it may take, the string it
// returns and what is left on the screen.
struct FieldCase {
  const char* name;
  int16_t length;
  std::vector<uint16_t> keys;
  const char* answer;
  const char* echo;
};

// The cast to an unsigned byte keeps a character above 0x7F from turning into a negative value,
// where char is signed, before it becomes a key code.
std::vector<uint16_t> Ascii(std::string_view text) {
  std::vector<uint16_t> keys;
  for (char c : text) keys.push_back(pc::AsciiKey(static_cast<uint8_t>(c)));
  return keys;
}

TEST(Prompt, FieldEditorCases) {
  // The literals are split after \x7f and \x1f because a hex escape swallows every hex digit that
  // follows: "\x7f1" would be read as one escape, not as DEL and the digit 1.
  std::vector<FieldCase> cases = {
      // clang-format off
      {"yes folds to upper case", 3, Ascii("yes\r"), "YES", "YES"},
      {"extra characters are neither stored nor echoed", 2, Ascii("abcd\r"), "AB", "AB"},
      {"backspace on an empty field does nothing", 3, Ascii("\b\bab\r"), "AB", "AB"},
      {"backspace after three leaves two", 5, Ascii("abc\b\r"), "AB", "AB"},
      {"Enter alone is empty", 3, Ascii("\r"), "", ""},
      {"leading blanks stay, trailing go", 5, Ascii("  5  \r"), "  5", "  5"},
      {"DEL erases as backspace does", 5, Ascii("19\x7f""1\r"), "11", "11"},
      {"DEL on an empty field does nothing", 3, Ascii("\x7f""ab\r"), "AB", "AB"},
      {"control keys are ignored", 3, Ascii("a\x01\x1f""b\r"), "AB", "AB"},
      // clang-format on
  };
  // Extended keys have no character, so Ascii cannot build this case and the key list is written
  // out.
  FieldCase arrows{"arrows and function keys are no key", 3, {}, "AB", "AB"};
  arrows.keys = {pc::AsciiKey('a'), pc::ExtendedKey(pc::scan::Right), pc::ExtendedKey(pc::scan::F2),
                 pc::AsciiKey('b'), pc::AsciiKey('\r')};
  cases.push_back(arrows);
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    rig::BareDoor bare;
    for (uint16_t key : c.keys) bare.Key(key);
    std::string answer;
    // The answer leaves through the captured string, since the result of Run is the -1 checked
    // here.
    EXPECT_EQ(bare.Run([&](Door& door) { answer = InputText(door, c.length); }), -1);
    EXPECT_EQ(answer, c.answer);
    // Trimming hides erased characters and typed trailing blanks alike, so the echo check covers
    // only the text up to the last visible character.
    EXPECT_EQ(Trimmed(bare.Row(1)), c.echo);
    // Row(1) counts from one but CursorRow from zero, so 1 here means the line below the answer.
    EXPECT_EQ(bare.door.Pc.video.CursorRow(), 1);  // the answer ends with a line end
  }
}

TEST(Prompt, AStatusPageKeyResendsTheInputColourAndInputGoesOn) {
  rig::BareDoor bare;
  bare.door.State.Graphics = 1;
  bare.Keys("a").Key(pc::ExtendedKey(pc::scan::End)).Keys("b\r");
  std::string answer;
  bare.Run([&](Door& door) { answer = InputText(door, 3); });
  EXPECT_EQ(answer, "AB");
  // The A was typed before the status key and proves nothing about the colour; the B is the first
  // character echoed after it and must still be bright white.
  EXPECT_EQ(bare.door.Pc.video.At(0, 1), (pc::Cell{'B', 0x0F}));
}

TEST(Prompt, MessageAndNumbers) {
  rig::BareDoor bare;
  ShowMessage(bare.door, "Invalid Amount...");
  EXPECT_EQ(Trimmed(bare.Row(1)), "Invalid Amount...");
  EXPECT_EQ(bare.door.Pc.video.CursorRow(), 1);
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-12), "-12");
  EXPECT_EQ(LongToText(2000000), "2000000");
}

// Reading stops at the first character that cannot continue the number, and text with no number in
// front gives 0: "12/31/93" gives 12, and "- 3" gives 0 because a blank follows the sign. Four hex
// digits are taken as a signed 16-bit value, so &HFFFF is -1.
TEST(NumberReader, ReadsTheNumberThatBeginsTheText) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"  42", 42}, {"-5", -5},     {"+7", 7},   {"12abc", 12},  {"abc", 0},
               {"", 0},      {"3.75", 3.75}, {".5", 0.5}, {"&H2E8", 744}, {"&h3f8", 1016},
               {"&O17", 15}, {"&HFFFF", -1}, {"1 2", 1},  {"- 3", 0},     {"12/31/93", 12}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ReadNumber(c.text), c.value) << c.text;
}

TEST(NumberReader, RoundsHalvesToEvenAndChecksTheWidth) {
  EXPECT_EQ(ToInt16(2.5), 2);
  EXPECT_EQ(ToInt16(3.5), 4);
  EXPECT_EQ(ToInt16(-2.5), -2);
  // The range is checked after rounding: 32767.4 rounds down and fits, while 32767.5 in the list
  // below rounds to 32768 and does not.
  EXPECT_EQ(ToInt16(32767.4), 32767);
  EXPECT_EQ(ToInt32(2147483647.0), 2147483647);
  for (double tooLarge : {32767.5, 40000.0, -32769.0}) {
    try {
      ToInt16(tooLarge);
      // Reached only when nothing was thrown; without it a missing error would pass unnoticed. The
      // try block is used because the error code is checked as well as the type.
      ADD_FAILURE() << tooLarge;
    } catch (const DoorError& error) {
      EXPECT_EQ(error.Code, 6);
    }
  }
  EXPECT_THROW(ToInt32(2147483648.0), DoorError);
}

TEST(NumberReader, SumsAndDifferencesKeepTheirWidth) {
  EXPECT_EQ(Plus(32766, 1), 32767);
  EXPECT_EQ(Minus(-32767, 1), -32768);
  EXPECT_EQ(LongMinus(100000, 250000), -150000);
  // Each call misses its range by one: 32768, -32769, 32768 again from subtracting the lowest
  // value, and -2147483649 for the 32-bit case.
  const std::function<void()> overflows[] = {
      [] { Plus(32767, 1); },
      [] { Minus(-32768, 1); },
      [] { Minus(0, -32768); },
      [] { LongMinus(-2147483647, 2); },
  };
  for (const auto& overflow : overflows) {
    try {
      overflow();
      ADD_FAILURE() << "no overflow error";
    } catch (const DoorError& error) {
      EXPECT_EQ(error.Code, 6);
    }
  }
}

}  // namespace
