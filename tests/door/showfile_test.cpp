// The text file display: what the caller receives, what the local screen shows, the pauses.
#include "door/showfile.h"

#include <gtest/gtest.h>

#include <string>

#include "caller_uart.h"
#include "door/status.h"
#include "door/terminal.h"
#include "support/bare.h"
#include "support/rig.h"

namespace {

// Counts 45 characters with its trailing blank, the number that both ways of erasing the prompt
// below rely on. A change of wording must change that number too.
const std::string kMore = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ";
const std::string kAnsiMore =
    "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN\x1b[33m]o, "
    "[\x1b[31mC\x1b[33m]ontinous, [\x1b[31mR\x1b[33m]edisplay\x1b[0m ";
const std::string kAnyKey = "Press [Any Key] To Continue ";

// Wipes n characters for a terminal without ANSI: each round steps back, overwrites with a blank
// and steps back again, three bytes per character.
std::string Erase(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "\b \b";
  return text;
}

const std::string kPrompt = kMore + Erase(45);
// In colour the prompt is removed by moving 45 columns left and clearing to the end of the line.
// The colour sequences in the prompt take no columns, so the count is that of the plain text.
// White is then set again for the file's next lines.
const std::string kAnsiPrompt = kAnsiMore + "\x1b[45D\x1b[K\x1b[0;37m";
// With a page of two lines this pauses after L2 and L4 and leaves L5 for a short last page.
const std::string kFiveLines = "L1\r\nL2\r\nL3\r\nL4\r\nL5\r\n";

// A remote caller with a screen of `screenLength` lines.
struct Display {
  explicit Display(int16_t screenLength, int16_t graphics = 0) {
    bare.door.State.ScreenLength = screenLength;
    bare.door.State.Graphics = graphics;
    bare.door.State.UserName = "JOHN SMITH";
  }
  // Shows HELP, answering each pause with the next key.
  void Show(const std::string& keys = "") {
    // Each key is its own script step, so one pause cannot swallow the answers meant for later
    // ones.
    for (char key : keys) bare.Keys(std::string(1, key));
    EXPECT_EQ(bare.Run([](Door& d) { ShowFile(d, "HELP"); }), -1);
    // A key left over means the display paused fewer times than the case expects.
    EXPECT_TRUE(bare.Platform.Script.empty()) << "every pause took one key";
  }
  // Must stay declared before uart, which is constructed with this door and is destroyed before
  // it.
  rig::BareDoor bare;
  rig::CallerUart uart{bare.door};
};

TEST(ShowFile, WithScreenLengthZeroTheWholeFileRunsThrough) {
  Display display(0);
  std::string file;
  for (int i = 1; i <= 60; ++i) file += "Line " + std::to_string(i) + "\r\n";
  display.bare.Write("HELP", file);
  display.Show();
  // The display adds one line end before the file and one after it; the cases below expect the
  // same frame around their text.
  EXPECT_EQ(display.uart.Sent, "\r\n" + file + "\r\n");
}

TEST(ShowFile, TheAnswersAtTheMorePrompt) {
  // Every case runs with a page of two lines. After R the count of lines starts afresh, so the
  // pauses fall after L2 and L4 again, but the opening line end is not repeated. N erases the
  // prompt and then sends two line ends, where a file shown to its end gets one.
  struct Case {
    const char* name;
    int16_t graphics;
    std::string keys;
    std::string sent;
  } cases[] = {
      {"Y goes on", 0, "YY",
       "\r\nL1\r\nL2\r\n" + kPrompt + "L3\r\nL4\r\n" + kPrompt + "L5\r\n\r\n"},
      {"a blank goes on, in colour", 1, "  ",
       "\r\n\x1b[0;37mL1\r\nL2\r\n" + kAnsiPrompt + "L3\r\nL4\r\n" + kAnsiPrompt + "L5\r\n\r\n"},
      {"N stops", 0, "N", "\r\nL1\r\nL2\r\n" + kPrompt + "\r\n\r\n"},
      {"C shows the rest without pausing", 0, "C",
       "\r\nL1\r\nL2\r\n" + kPrompt + "L3\r\nL4\r\nL5\r\n\r\n"},
      {"R at the second prompt shows the file again with the same pauses", 0, "\rR\r\r",
       "\r\nL1\r\nL2\r\n" + kPrompt + "L3\r\nL4\r\n" + kPrompt + "L1\r\nL2\r\n" + kPrompt +
           "L3\r\nL4\r\n" + kPrompt + "L5\r\n\r\n"},
  };
  for (const Case& c : cases) {
    Display display(2, c.graphics);
    display.bare.Write("HELP", kFiveLines);
    display.Show(c.keys);
    EXPECT_EQ(display.uart.Sent, c.sent) << c.name;
  }
}

TEST(ShowFile, TheMarkersOfTheFirstByte) {
  struct Case {
    const char* name;
    std::string file;
    std::string keys;
    // The marker byte goes out as a NUL, so the expected strings need explicit lengths; a plain
    // literal would end at it. The 17 is made up of 2 for the opening line end, 1 for the NUL, 12
    // for three lines and 2 for the closing line end.
    std::string sent;
  } cases[] = {
      {"a brace never pauses", "{L1\r\nL2\r\nL3\r\n", "",
       std::string("\r\n\0L1\r\nL2\r\nL3\r\n\r\n", 17)},
      {"an at sign pauses with Press Any Key", "@L1\r\nL2\r\nL3\r\nL4\r\nL5\r\n", "xx",
       std::string("\r\n\0L1\r\nL2\r\n", 11) + kAnyKey + Erase(28) + "L3\r\nL4\r\n" + kAnyKey +
           Erase(28) + "L5\r\n\r\n"},
  };
  for (const Case& c : cases) {
    Display display(2);
    display.bare.Write("HELP", c.file);
    display.Show(c.keys);
    EXPECT_EQ(display.uart.Sent, c.sent) << c.name;
    // The NUL takes a cell on the local screen as well, which moves the text to the second column.
    // Row 2 is the first line of the file, below the opening line end.
    EXPECT_EQ(display.bare.Row(2).substr(0, 4), std::string("\0L1 ", 4)) << c.name;
  }
}

TEST(ShowFile, AnsiCallersGetTheGraphicsFileWhenThereIsOne) {
  struct Case {
    int16_t graphics;
    bool graphicsFileExists;
    std::string shown;
  } cases[] = {
      {1, true, "HELPG"},
      {1, false, "HELP"},
      {0, true, "HELP"},
  };
  for (const Case& c : cases) {
    Display display(24, c.graphics);
    display.bare.Write("HELP", "plain help\r\n");
    if (c.graphicsFileExists) display.bare.Write("HELPG", "colour help\r\n");
    display.Show();
    const std::string shown = c.shown == "HELPG" ? "colour help\r\n" : "plain help\r\n";
    // The colour sequence depends on the caller's graphics setting and not on which file was
    // found: an ANSI caller who falls back to the plain file still receives it.
    EXPECT_EQ(display.uart.Sent, (c.graphics == 1 ? "\r\n\x1b[0;37m" : "\r\n") + shown + "\r\n")
        << c.graphics << c.graphicsFileExists;
  }
}

TEST(ShowFile, AClearScreenInTheFirstLineSparesTheLocalStatusLine) {
  Display display(2, 1);
  rig::BareDoor& bare = display.bare;
  Door& door = bare.door;
  door.Pc.video.SetCursor(23, 0);
  WriteLocal(door, "STATUS 24");
  door.Pc.video.SetCursor(24, 0);
  WriteLocal(door, "STATUS 25");
  // Text in the area the clear screen must wipe, while the two rows written before it must
  // survive.
  door.Pc.video.SetCursor(19, 0);
  WriteText(door, "old text");
  // Drops the bytes of the setup, so that the recorded output begins with the display itself.
  display.uart.Sent.clear();
  bare.Write("HELP", "\x1b[2JTitle\r\nL2\r\nL3\r\n");
  pc::Video atPrompt;
  // Queued ahead of the Y, so the screen is copied while the display waits at its prompt after
  // Title and L2.
  bare.Do([&atPrompt](Door& d) { atPrompt = d.Pc.video; });
  display.Show("Y");

  // The four bytes of the clear sequence leave four NUL cells in front of the title on the local
  // screen: 4 + 5 + 71 makes the 80 columns. The caller's terminal obeys the sequence instead and
  // has Title in its first column, as checked at the end.
  EXPECT_EQ(atPrompt.RowText(0), std::string(4, '\0') + "Title" + std::string(71, ' '));
  EXPECT_EQ(atPrompt.RowText(19), std::string(80, ' '));
  EXPECT_EQ(atPrompt.RowText(23).substr(0, 10), "STATUS 24 ");
  EXPECT_EQ(atPrompt.RowText(24).substr(0, 10), "STATUS 25 ");
  const std::string sentFirst = "\r\n\x1b[0;37m\x1b[2JTitle\r\n";
  EXPECT_EQ(display.uart.Sent.substr(0, sentFirst.size()), sentFirst);
  EXPECT_EQ(display.uart.Screen().RowText(0).substr(0, 6), "Title ");
}

// The sizes are chosen around 1024 bytes. 1021 letters, a line end and Z fill exactly 1024, so Z
// is a last line without a line end of its own. The 1500 letters cross that boundary and many
// screen rows, yet count as one line, so the page of two pauses after B.
TEST(ShowFile, BlocksOfTheFile) {
  struct Case {
    const char* name;
    std::string file;
    std::string keys;
    std::string sent;
  } cases[] = {
      {"a 1024-byte file whose line feed is its second-to-last byte shows its last byte",
       std::string(1021, 'x') + "\r\nZ", "", "\r\n" + std::string(1021, 'x') + "\r\nZ\r\n"},
      {"a line across two blocks is one line of the page",
       std::string(1500, 'A') + "\r\nB\r\nC\r\n", "Y",
       "\r\n" + std::string(1500, 'A') + "\r\nB\r\n" + kPrompt + "C\r\n\r\n"},
      {"an empty file shows only the line ends", "", "", "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    Display display(2);
    display.bare.Write("HELP", c.file);
    display.Show(c.keys);
    EXPECT_EQ(display.uart.Sent, c.sent) << c.name;
  }
  // The first file once more, now checked on the local screen, where Z must stand on a line of its
  // own.
  Display display(0);
  display.bare.Write("HELP", std::string(1021, 'x') + "\r\nZ");
  display.Show();
  EXPECT_NE(display.bare.ScreenText().find("\nZ\n"), std::string::npos);
}

TEST(ShowFile, CtrlXOrCtrlKDuringTheDisplayEndsItAfterTheCurrentLine) {
  struct Case {
    const char* name;
    bool fromCaller;
    uint8_t key;
    std::string sent;
  } cases[] = {
      {"the caller's Ctrl-X", true, 24, "\r\nL1\r\nL2\r\nL3\r\n\r\n\r\n"},
      {"the sysop's Ctrl-K", false, 11, "\r\nL1\r\nL2\r\nL3\r\n\r\n\r\n"},
      {"any other key is dropped", true, 'x', "\r\n" + kFiveLines + "\r\n"},
  };
  for (const Case& c : cases) {
    // Twenty lines are more than the file has, so no pause can take the key in place of the check
    // made during the display.
    Display display(20);
    display.bare.Write("HELP", kFiveLines);
    Door& door = display.bare.door;
    // The key comes while the third line is on the wire.
    display.uart.AfterSent(2 + 4 + 4 + 1, [&door, &display, &c] {
      if (c.fromCaller) {
        display.uart.Type(std::string(1, static_cast<char>(c.key)));
      } else {
        door.Pc.keyboard.Push(pc::AsciiKey(c.key));
      }
    });
    display.Show();
    EXPECT_EQ(display.uart.Sent, c.sent) << c.name;
    // The key must be gone from both inputs, whether it ended the display or was dropped;
    // otherwise the next prompt would read it as an answer.
    EXPECT_EQ(ComRxEmpty(door), 1) << c.name;
    EXPECT_FALSE(door.Pc.keyboard.KeyAvailable()) << c.name;
  }
}

TEST(ShowFile, AMissingFileShowsNothing) {
  for (const int16_t graphics : {int16_t{0}, int16_t{1}}) {
    Display display(24, graphics);
    display.Show();
    // Not even the opening line end is sent, so the file must be found before anything is written.
    EXPECT_EQ(display.uart.Sent, "") << graphics;
    EXPECT_EQ(display.bare.ScreenText(), std::string(25, '\n')) << graphics;
    EXPECT_EQ(GetCursor(display.bare.door), 0) << graphics;
  }
}

TEST(ShowFile, AfterTheDisplayPagingIsOffAndThePagesAreBack) {
  Display display(2);
  display.bare.Write("HELP", kFiveLines);
  // Puts a status page on the screen first, so that the row checked below shows the page as it
  // stands after the display.
  Status(display.bare.door, 2);
  display.Show("C");
  const DoorState& s = display.bare.door.State;
  EXPECT_EQ(s.MorePaging, 0);
  EXPECT_EQ(s.PageStyle, 0);
  EXPECT_EQ(s.ContinuousMode, 1) << "C lasts beyond the display";
  EXPECT_EQ(display.bare.Row(24).substr(0, 21), " 0 (    0) JOHN SMITH");
  EXPECT_TRUE(display.bare.door.Pc.video.CursorVisible());
}

TEST(ShowFile, TheHelpCommandOnALocalLogin) {
  rig::DoorRig doorRig;
  doorRig.Write("DOOR/HELP", "Keepwell help, line one\r\nline two\r\n");
  pc::Video atPrompt;
  // The copy of the screen sits between the command and the blank, so it shows the help text
  // before the Q leads back out of the door.
  doorRig.Keys("?\r").Do([&atPrompt](Door& d) { atPrompt = d.Pc.video; }).Keys(" ").Keys("Q\r");
  const rig::Result result = doorRig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(atPrompt.RowText(1).substr(0, 24), "Keepwell help, line one ");
  EXPECT_EQ(atPrompt.RowText(2).substr(0, 9), "line two ");
  EXPECT_EQ(atPrompt.RowText(23).substr(0, 21), " 1 (Local) JOHN SMITH");
}

}  // namespace
