// The title, the main menu and the vault panel: the cells of the local screen, and the exact
// bytes an ANSI caller and a plain caller receive for the first menu screen.
#include "frame/screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/caller_uart.h"
#include "door/door.h"
#include "door/gettime.h"
#include "keepwell.h"
#include "support/bare.h"

namespace {

std::string Blanks(size_t n) {
  return std::string(n, ' ');
}

// The row padded with blanks to the 80 columns of the screen.
std::string Padded(const std::string& text) {
  // The text must be at most 80 bytes long. The subtraction is unsigned, so a longer one would
  // wrap to a huge count and std::string would throw.
  return text + Blanks(80 - text.size());
}

// The four logo rows, columns 18 to 76 of title lines 3 to 6.
const std::string kLogo[4] = {
    "  \xBA   \xC9\xBC \xC9\xCD\xCD\xCD\xCD\xCD \xC9\xCD\xCD\xCD\xCD\xCD \xC9\xCD\xCD\xCD\xCD\xBB"
    " \xBA    \xBA \xC9\xCD\xCD\xCD\xCD\xCD \xBA      \xBA       ",
    "  \xCC\xCD\xCD\xCD\xBC  \xCC\xCD\xCD\xCD   \xCC\xCD\xCD\xCD   \xBA    \xBA \xBA    \xBA"
    " \xCC\xCD\xCD\xCD   \xBA      \xBA       ",
    "  \xCC\xCD\xCD\xCD\xBB  \xBA      \xBA      \xCC\xCD\xCD\xCD\xCD\xBC \xBA \xC9\xBB \xBA"
    " \xBA      \xBA      \xBA       ",
    "  \xBA   \xC8\xBB \xC8\xCD\xCD\xCD\xCD\xCD \xC8\xCD\xCD\xCD\xCD\xCD \xBA      "
    "\xC8\xCD\xBC\xC8\xCD\xBC"
    " \xC8\xCD\xCD\xCD\xCD\xCD \xC8\xCD\xCD\xCD\xCD\xCD \xC8\xCD\xCD\xCD\xCD\xCD  "};

// The title as an ANSI caller receives it: eight lines, each one text ending in CR LF.
std::string AnsiTitleBytes() {
  // Each row ends in column 78: two blanks, then either 76 blocks or 2 + 72 + 2 with this pair at
  // both ends.
  const std::string block = "\xDB\xDB";
  std::string bytes = "  \x1b[0;36m" + std::string(76, '\xDB') + "\r\n";
  bytes += "  " + block + "\x1b[1;32;42m" + std::string(72, '\xDF') + "\x1b[0;36m" + block + "\r\n";
  for (const std::string& row : kLogo) {
    // Only the background is set before the 13 blanks, so they keep the cyan foreground of the
    // frame and become 0x23 on the local screen. 13 blanks and 59 logo columns fill the 72 between
    // the frame blocks.
    bytes +=
        "  " + block + "\x1b[42m" + Blanks(13) + "\x1b[1;37m" + row + "\x1b[0;36m" + block + "\r\n";
  }
  bytes += "  " + block + "\x1b[1;30;42m" + std::string(72, '\xDC') + "\x1b[0;36m" + block + "\r\n";
  // No colour comes first here, because the row above already ended in the frame's cyan. The
  // closing reset keeps that cyan from running on into whatever is sent next.
  bytes += "  " + std::string(76, '\xDB') + "\x1b[0m\r\n";
  return bytes;
}

// The second line is centred: 27 blanks and 26 characters leave 27 of the 80 columns. The four CR
// LF pairs are why the plain title takes four rows against the ANSI title's eight.
const std::string kPlainTitleBytes =
    Blanks(31) + "K E E P W E L L\r\n\r\n" + Blanks(27) + "Time Bank Door For GAP BBS\r\n\r\n";

// Runs as an ANSI caller unless a derived fixture passes 0. Tests give rows and columns counted
// from 1, as on the screen, and Attr turns them into the zero-based cells of the video memory.
class ScreensTest : public ::testing::Test {
 protected:
  explicit ScreensTest(int16_t graphics = 1) { bare.door.State.Graphics = graphics; }
  std::string Row(int row) const { return bare.Row(row); }
  uint8_t Attr(int row, int col) const { return bare.Machine.video.At(row - 1, col - 1).Attr; }
  rig::BareDoor bare;
  // Must stay declared after bare: members are built in the order of their declaration, and this
  // one is handed bare.door.
  rig::CallerUart uart{bare.door};
};

TEST_F(ScreensTest, LogoRowsAreBoxDrawingOnly) {
  for (const std::string& row : kLogo) {
    // 59 is what is left of the 72 inner columns after the 13 blanks. A row of another width would
    // push the right frame out of columns 77 and 78.
    ASSERT_EQ(row.size(), 59u);
    for (char c : row) {
      // Where char is signed, 0xBA would compare as a negative number and fail the range, so the
      // byte is made unsigned first. The range is the line-drawing part of code page 437; the
      // blocks 0xDB, 0xDC and 0xDF of the frame lie outside it.
      const auto byte = static_cast<uint8_t>(c);
      EXPECT_TRUE(byte == ' ' || (byte >= 0xB3 && byte <= 0xDA)) << int{byte};
    }
  }
}

TEST_F(ScreensTest, AnsiTitleCellsAndColours) {
  ShowTitle(bare.door);
  EXPECT_EQ(Row(1), Padded("  " + std::string(76, '\xDB')));
  EXPECT_EQ(Row(2), Padded("  \xDB\xDB" + std::string(72, '\xDF') + "\xDB\xDB"));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Row(3 + i), Padded("  \xDB\xDB" + Blanks(13) + kLogo[i] + "\xDB\xDB")) << i;
  }
  EXPECT_EQ(Row(7), Padded("  \xDB\xDB" + std::string(72, '\xDC') + "\xDB\xDB"));
  EXPECT_EQ(Row(8), Padded("  " + std::string(76, '\xDB')));
  // The high digit of an attribute is the background and the low one the foreground. The PC
  // numbers its colours differently from ANSI: cyan is 36 in the escape sequence but 3 here, and
  // blue is 34 there but 1 here.
  EXPECT_EQ(Attr(1, 3), 0x03);   // cyan frame
  EXPECT_EQ(Attr(2, 5), 0x2A);   // bright green on green
  EXPECT_EQ(Attr(3, 5), 0x23);   // the green field
  EXPECT_EQ(Attr(3, 20), 0x2F);  // the logo: bright white on green
  // Columns 76 and 77 are the seam: the logo starts in column 18 and its 59 characters end in 76,
  // so the frame's cyan must return in the very next cell.
  EXPECT_EQ(Attr(6, 76), 0x2F);
  EXPECT_EQ(Attr(6, 77), 0x03);
  EXPECT_EQ(Attr(7, 40), 0x28);  // dark grey on green
  EXPECT_EQ(Attr(8, 78), 0x03);
  EXPECT_EQ(bare.Machine.video.CursorRow(), 8);  // below the title
  EXPECT_EQ(bare.Machine.video.CursorCol(), 0);
  // The whole stream is compared, so an added or repeated colour sequence fails here even when the
  // cells above look the same.
  EXPECT_EQ(uart.Sent, AnsiTitleBytes());
}

class PlainScreensTest : public ScreensTest {
 protected:
  PlainScreensTest() : ScreensTest(0) {}
};

TEST_F(PlainScreensTest, TitleIsTheTwoLineTextForm) {
  ShowTitle(bare.door);
  EXPECT_EQ(Row(1), Padded(Blanks(31) + "K E E P W E L L"));
  EXPECT_EQ(Row(2), Padded(""));
  EXPECT_EQ(Row(3), Padded(Blanks(27) + "Time Bank Door For GAP BBS"));
  EXPECT_EQ(Row(4), Padded(""));
  EXPECT_EQ(bare.Machine.video.CursorRow(), 4);
  EXPECT_EQ(Attr(1, 32), 0x07);
  // ShowTitle itself clears nothing: the stream begins with the title's own blanks. The form feed
  // seen in the panel and first screen tests comes from their callers' side of the work.
  EXPECT_EQ(uart.Sent, kPlainTitleBytes);
}

// Vaults and Games are the two letter strings handed to ShowMainMenu; Entries is the menu they
// must give, from top to bottom.
struct MenuCase {
  const char* Name;
  const char* Vaults;
  const char* Games;
  std::vector<std::string> Entries;  // key letter followed by the text
};

// The letters choose entries but not their order: TFB still lists B, F, T, and VLH lists H, L, V,
// with games above vaults and Q and G last. A letter counts only in its own string, so ZTB as
// games shows no vault and XQG as vaults adds no second Quit. The word FILE is read as letters
// too, and its L brings up Lucky 13 Cards.
const std::vector<MenuCase> kMenuCases = {
    {"VaultsInTableOrder",
     "TB",
     "",
     {"BByte Vault", "TTime Vault", "QQuit To BBS", "GGoodbye-Logoff"}},
    {"EverythingOn",
     "TFB",
     "VLH",
     {"HHigh/Low Dice", "LLucky 13 Cards", "VVideo Poker", "BByte Vault", "FFile Vault",
      "TTime Vault", "QQuit To BBS", "GGoodbye-Logoff"}},
    {"NothingOn", "", "", {"QQuit To BBS", "GGoodbye-Logoff"}},
    {"UnknownLettersShowNothing", "XQG", "ZTB", {"QQuit To BBS", "GGoodbye-Logoff"}},
    {"GamesWordFile", "", "FILE", {"LLucky 13 Cards", "QQuit To BBS", "GGoodbye-Logoff"}},
};

std::string MenuEntryBytes(bool ansi, char key, const std::string& text) {
  if (!ansi) return Blanks(31) + "[" + key + "] " + text + "\r\n";
  // The first colour is sent before the indent, not after it. Each sequence starts with 0, so an
  // entry looks the same whatever colour was in force before it.
  return "\x1b[0;1;34m" + Blanks(29) + "[\x1b[0;1;33m" + key + "\x1b[0;1;34m] \x1b[0;1;36m" + text +
         "\r\n";
}

// Needs a new door whose only output so far is the menu, since the stream is compared from its
// first byte and the rows from the top. The indent must agree with the one MenuEntryBytes uses: 29
// with colours, 31 without.
void ExpectMenu(const rig::BareDoor& bare, const rig::CallerUart& uart, const MenuCase& c,
                size_t indent, bool colours) {
  std::string bytes = "\r\n";
  for (const std::string& entry : c.Entries)
    bytes += MenuEntryBytes(colours, entry[0], entry.substr(1));
  EXPECT_EQ(uart.Sent, bytes) << c.Name;
  // A new line first: the menu begins on row 2.
  EXPECT_EQ(bare.Row(1), Padded(""));
  int row = 2;
  for (const std::string& entry : c.Entries) {
    const std::string text = Blanks(indent) + "[" + entry.substr(0, 1) + "] " + entry.substr(1);
    EXPECT_EQ(bare.Row(row), Padded(text)) << c.Name;
    if (colours) {
      const pc::Video& video = bare.Machine.video;
      // Counted from the indent, the bracket is at 0, the key at 1, the closing bracket at 2, a
      // blank at 3 and the text from 4 on.
      EXPECT_EQ(video.At(row - 1, static_cast<int>(indent)).Attr, 0x09) << c.Name;  // [
      EXPECT_EQ(video.At(row - 1, static_cast<int>(indent) + 1).Attr, 0x0E) << c.Name;
      EXPECT_EQ(video.At(row - 1, static_cast<int>(indent) + 2).Attr, 0x09) << c.Name;  // ]
      EXPECT_EQ(video.At(row - 1, static_cast<int>(indent) + 4).Attr, 0x0B) << c.Name;
    }
    ++row;
  }
  EXPECT_EQ(bare.Row(row), Padded("")) << c.Name;
  // CursorRow counts from 0. With two entries on rows 2 and 3, row ends at 4, and the cursor must
  // be at 3, which is that same fourth row.
  EXPECT_EQ(bare.Machine.video.CursorRow(), row - 1) << c.Name;
}

TEST(MainMenuTest, AnsiCallerEntriesInTableOrderIndentedBy29) {
  for (const MenuCase& c : kMenuCases) {
    // A new door for each case, because the sent bytes and the screen would otherwise still hold
    // the menu of the case before.
    rig::BareDoor bare;
    rig::CallerUart uart(bare.door);
    bare.door.State.Graphics = 1;
    ShowMainMenu(bare.door, c.Vaults, c.Games);
    ExpectMenu(bare, uart, c, 29, true);
  }
}

TEST(MainMenuTest, PlainCallerEntriesIndentedBy31WithoutColours) {
  for (const MenuCase& c : kMenuCases) {
    rig::BareDoor bare;
    rig::CallerUart uart(bare.door);
    bare.door.State.Graphics = 0;
    ShowMainMenu(bare.door, c.Vaults, c.Games);
    ExpectMenu(bare, uart, c, 31, false);
    EXPECT_EQ(bare.Machine.video.At(1, 31).Attr, 0x07);
  }
}

struct PanelCase {
  const char* Name;
  int16_t Graphics;
  const char* SpacedName;
  const char* Unit;
  // In the order ShowVaultPanel takes them: on deposit, current, largest deposit, largest
  // withdrawal.
  int32_t Values[4];
  // Two blank rows follow the title, so this is 8 + 2 + 1 = 11 after the ANSI title and 4 + 2 + 1
  // = 7 after the plain one.
  int FirstRow;  // the dotted row above the name
  std::vector<std::string> ValueRows;
};

// Indent and label add up to 43 columns in each value row: 28 + 15 for Time On Deposit, 27 + 16
// for Files On Deposit, 25 + 18 for the two maximum rows. The values include a negative one and
// the smallest 32-bit number, written as a subtraction because 2147483648 does not fit in an int.
const std::vector<PanelCase> kPanelCases = {
    {"TimeVaultAnsi",
     1,
     "T I M E",
     "Time",
     {12, 45, 0, -7},
     11,
     {Blanks(28) + "Time On Deposit : 12", Blanks(28) + "   Current Time : 45",
      Blanks(25) + "   Maximum Deposit : 0", Blanks(25) + " Maximum WithDrawl : -7"}},
    {"FileVaultAnsi",
     1,
     "F I L E",
     "Files",
     {3, 6, 2, 4},
     11,
     {Blanks(27) + "Files On Deposit : 3", Blanks(27) + "   Current Files : 6",
      Blanks(25) + "   Maximum Deposit : 2", Blanks(25) + " Maximum WithDrawl : 4"}},
    {"ByteVaultPlain",
     0,
     "B Y T E",
     "Bytes",
     {2000000, 0, 100000, -2147483647 - 1},
     7,
     {Blanks(27) + "Bytes On Deposit : 2000000", Blanks(27) + "   Current Bytes : 0",
      Blanks(25) + "   Maximum Deposit : 100000", Blanks(25) + " Maximum WithDrawl : -2147483648"}},
};

// The panel as the caller receives it; the value rows are split at their " : ".
std::string PanelBytes(const PanelCase& c) {
  const bool ansi = c.Graphics == 1;
  // Gives nothing for a plain caller, so that one expression below builds both forms of the panel.
  const auto colour = [ansi](const char* sequence) { return ansi ? std::string(sequence) : ""; };
  const std::string dots =
      Blanks(25) + colour("\x1b[0;34;47m") + " \xF9" + Blanks(23) + "\xF9 \r\n";
  std::string bytes = ansi ? "\x1b[2J" + AnsiTitleBytes() : "\x0c" + kPlainTitleBytes;
  bytes += "\r\n\r\n";
  bytes += colour("\x1b[0;37m") + dots;
  // The strip is 27 columns wide, 4 + 7 + 16 here and 2 + 23 + 2 in the dotted rows, so the spaced
  // name has to be seven characters. The grey on black sent before the margin keeps the white
  // background off those 25 columns.
  bytes += colour("\x1b[0;37m") + Blanks(25) + colour("\x1b[0;35;47m") + "    " + c.SpacedName +
           "   V A U L T    \r\n";
  bytes += colour("\x1b[0;37m") + dots;
  bytes += "\r\n\r\n";
  for (const std::string& row : c.ValueRows) {
    const size_t colon = row.find(" : ");
    bytes += colour("\x1b[0;1;36m") + row.substr(0, colon) + colour("\x1b[0;37m") + " : " +
             colour("\x1b[0;1;32m") + row.substr(colon + 3) + "\r\n";
  }
  return bytes;
}

TEST(VaultPanelTest, LabelsEndInColumn43AndValuesStartInColumn47) {
  for (const PanelCase& c : kPanelCases) {
    rig::BareDoor bare;
    rig::CallerUart uart(bare.door);
    bare.door.State.Graphics = c.Graphics;
    // This goes to the local console alone. The stream compared below starts with the clear, so
    // none of this text may reach the caller.
    bare.Machine.console.Write("leftover text that the panel clears");
    ShowVaultPanel(bare.door, c.SpacedName, c.Unit, c.Values[0], c.Values[1], c.Values[2],
                   c.Values[3]);
    const std::string dots = Blanks(25) + " \xF9" + Blanks(23) + "\xF9 ";
    EXPECT_EQ(bare.Row(c.FirstRow - 2), Padded("")) << c.Name;
    EXPECT_EQ(bare.Row(c.FirstRow - 1), Padded("")) << c.Name;
    EXPECT_EQ(bare.Row(c.FirstRow), Padded(dots)) << c.Name;
    EXPECT_EQ(bare.Row(c.FirstRow + 1),
              Padded(Blanks(25) + "    " + c.SpacedName + "   V A U L T    "))
        << c.Name;
    EXPECT_EQ(bare.Row(c.FirstRow + 2), Padded(dots)) << c.Name;
    EXPECT_EQ(bare.Row(c.FirstRow + 3), Padded("")) << c.Name;
    EXPECT_EQ(bare.Row(c.FirstRow + 4), Padded("")) << c.Name;
    for (size_t i = 0; i < 4; ++i) {
      const int row = c.FirstRow + 5 + static_cast<int>(i);
      EXPECT_EQ(bare.Row(row), Padded(c.ValueRows[i])) << c.Name << " row " << row;
    }
    EXPECT_EQ(bare.Machine.video.CursorRow(), c.FirstRow + 8) << c.Name;
    EXPECT_EQ(uart.Sent, PanelBytes(c)) << c.Name;
    const pc::Video& video = bare.Machine.video;
    // Zero-based index of the dotted row, for the cells; the Row calls above count from 1. Thus
    // top + 5 is the first value row, and column index 46 is screen column 47.
    const int top = c.FirstRow - 1;
    if (c.Graphics == 1) {
      EXPECT_EQ(video.At(top, 25).Attr, 0x71) << c.Name;      // blue on white
      EXPECT_EQ(video.At(top + 1, 29).Attr, 0x75) << c.Name;  // magenta on white
      EXPECT_EQ(video.At(top + 5, 42).Attr, 0x0B) << c.Name;  // label, bright cyan
      EXPECT_EQ(video.At(top + 5, 44).Attr, 0x07) << c.Name;  // the colon, grey
      EXPECT_EQ(video.At(top + 5, 46).Attr, 0x0A) << c.Name;  // value, bright green
    } else {
      EXPECT_EQ(video.At(top, 25).Attr, 0x07) << c.Name;
      EXPECT_EQ(video.At(top + 5, 46).Attr, 0x07) << c.Name;
    }
  }
}

// The first menu screen, byte for byte, as the caller receives it.
struct FirstScreenCase {
  const char* Name;
  bool Ansi;
  std::string Expected;
};

std::string FirstScreenBytes(bool ansi, const std::string& minutes) {
  // A plain caller gets five empty lines between the form feed and the title here, which the vault
  // panel does not send. The two openings therefore cannot share one constant.
  std::string bytes =
      ansi ? "\x1b[2J" + AnsiTitleBytes() : "\x0c\r\n\r\n\r\n\r\n\r\n" + kPlainTitleBytes;
  bytes += "\r\n";
  bytes += MenuEntryBytes(ansi, 'L', "Lucky 13 Cards");
  bytes += MenuEntryBytes(ansi, 'T', "Time Vault");
  bytes += MenuEntryBytes(ansi, 'Q', "Quit To BBS");
  bytes += MenuEntryBytes(ansi, 'G', "Goodbye-Logoff");
  // The cursor move to row 22 is sent to the plain caller as well, although he gets no colours.
  bytes += "\x1b[22;1H";
  if (ansi) {
    bytes += "\x1b[0;1;33m[\x1b[0;1;31m" + minutes +
             " mins\x1b[0;1;33m] \x1b[0;1;32mKeepwell "
             "\x1b[0;1;33mCommand\x1b[0;1;33m [\x1b[0;1;31m?\x1b[0;1;33m] = Help : \x1b[0;1;37m";
  } else {
    bytes += "[" + minutes + " mins] Keepwell Command [?] = Help : ";
  }
  return bytes;
}

// The main menu's screen of a caller who has 60 minutes left.
class MainMenuScreenTest : public ::testing::TestWithParam<bool> {
 protected:
  MainMenuScreenTest() {
    bare.door.State.Graphics = GetParam() ? 1 : 0;
    bare.door.State.MinutesAtEntry = 60;
    // Starting the clock now, with the state already set to 60 minutes, is what lets the prompt
    // show the full 60.
    bare.door.State.StartClock = GetTime(bare.door);
    bare.door.Config.Config = "T";
    bare.door.Config.Games = "L";
  }
  rig::BareDoor bare;
  rig::CallerUart uart{bare.door};
};

TEST_P(MainMenuScreenTest, TitleMenuAndPromptByteForByte) {
  const bool ansi = GetParam();
  // The keys are queued before the run, and Q ends the menu so that RunMainMenu returns.
  bare.Keys("Q\r");
  EXPECT_EQ(bare.Run([](Door& door) { RunMainMenu(door); }), 0);
  const std::string expected = FirstScreenBytes(ansi, "60");
  // Only the beginning is compared, since the door goes on sending after the prompt. A stream that
  // is too short fails as well, because substr then gives back less than expected.
  EXPECT_EQ(uart.Sent.substr(0, expected.size()), expected);
}

TEST_P(MainMenuScreenTest, EntryLimitRefusalAfterTheTitleByteForByte) {
  const bool ansi = GetParam();
  bare.door.Config.Logins = 1;
  // Two entries are over the limit of 1. The limit itself is still allowed, as the test with 3
  // entries and a limit of 3 shows.
  bare.door.Caller.EntriesToday = 2;
  // One key answers the Press Any Key prompt; no Q is needed because the menu never comes.
  bare.Keys(" ");
  EXPECT_EQ(bare.Run([](Door& door) { RunMainMenu(door); }), 0);
  std::string expected =
      ansi ? "\x1b[2J" + AnsiTitleBytes() : "\x0c\r\n\r\n\r\n\r\n\r\n" + kPlainTitleBytes;
  expected += "\x1b[16;1H";
  if (ansi) {
    expected += "\x1b[0;1;35m" + Blanks(13) +
                "You Cannot Enter Keepwell More Than \x1b[0;1;37m1"
                "\x1b[0;1;35m Times Per Day.\r\n";
  } else {
    expected += Blanks(13) + "You Cannot Enter Keepwell More Than 1 Times Per Day.\r\n";
  }
  expected += "\x1b[22;1H";
  expected += ansi ? "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m "
                   : "Press [Any Key] To Continue ";
  EXPECT_EQ(uart.Sent.substr(0, expected.size()), expected);
}

TEST_P(MainMenuScreenTest, EntriesUpToTheLimitGetTheMenu) {
  bare.door.Config.Logins = 3;
  bare.door.Caller.EntriesToday = 3;
  bare.Keys("Q\r");
  EXPECT_EQ(bare.Run([](Door& door) { RunMainMenu(door); }), 0);
  EXPECT_NE(uart.Sent.find("Quit To BBS"), std::string::npos);
  // Finding the menu alone would not rule out that a refusal was sent too.
  EXPECT_EQ(uart.Sent.find("Times Per Day."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Callers, MainMenuScreenTest, ::testing::Values(true, false),
                         [](const auto& testCase) { return testCase.param ? "Ansi" : "Plain"; });

}  // namespace
