// What the door writes on the local screen: the caller window, the status rows, the prompts.
#include "door/terminal.h"

#include <gtest/gtest.h>

#include "door/keys.h"
#include "support/bare.h"

namespace {

TEST(Terminal, ThirtyLinesScrollTheWindowAndLeaveTheStatusRowsAlone) {
  rig::BareDoor bare;
  Door& door = bare.door;
  door.Pc.video.SetCursor(23, 0);
  WriteLocal(door, "STATUS ROW 24");
  door.Pc.video.SetCursor(24, 0);
  WriteLocal(door, "STATUS ROW 25");
  door.Pc.video.SetCursor(0, 0);
  for (int i = 1; i <= 30; ++i) {
    WriteText(door, "Line " + std::to_string(i));
    NewLines(door, 1);
    EXPECT_LE(door.Pc.video.CursorRow(), 22);
  }
  EXPECT_EQ(bare.Row(24).substr(0, 13), "STATUS ROW 24");
  EXPECT_EQ(bare.Row(25).substr(0, 13), "STATUS ROW 25");
  EXPECT_EQ(bare.Row(22).substr(0, 8), "Line 30 ");
  EXPECT_EQ(bare.Row(1).substr(0, 8), "Line 9  ");
  EXPECT_EQ(bare.Row(23), std::string(80, ' '));
}

TEST(Terminal, ClearScreenLeavesTheStatusRows) {
  rig::BareDoor bare;
  Door& door = bare.door;
  door.Pc.video.SetCursor(24, 0);
  WriteLocal(door, "KEYS");
  door.Pc.video.SetCursor(3, 0);
  WriteText(door, "text");
  ClearScreen(door);
  EXPECT_EQ(bare.Row(4), std::string(80, ' '));
  EXPECT_EQ(bare.Row(25).substr(0, 4), "KEYS");
  EXPECT_EQ(door.Pc.video.CursorRow(), 0);
}

TEST(Terminal, WriteLocalKeepsTheCellsColours) {
  rig::BareDoor bare;
  Door& door = bare.door;
  // Both status rows get attribute 0x4F first, so the check below can tell a colour that was kept
  // from one WriteLocal put there.
  door.Pc.video.ScrollUp(23, 0, 24, 79, 0, 0x4F);
  door.Pc.video.SetCursor(23, 0);
  WriteLocal(door, "AB");
  EXPECT_EQ(door.Pc.video.At(23, 0), (pc::Cell{'A', 0x4F}));
  EXPECT_EQ(door.Pc.video.CursorCol(), 2);
}

TEST(Terminal, ControlBytesShowAsTheirGlyphsLocally) {
  rig::BareDoor bare;
  WriteText(bare.door, std::string("\x03\x04\x05\x06", 4));
  EXPECT_EQ(bare.Row(1).substr(0, 4), "\x03\x04\x05\x06");
}

TEST(Terminal, EraseCharsWritesOneCopyForOneOrLess) {
  rig::BareDoor bare;
  WriteText(bare.door, "abc");
  // A count of 0 must still erase one character: the cursor goes from column 3 back to 2 and the
  // "c" turns blank.
  EraseChars(bare.door, 0);
  EXPECT_EQ(bare.Row(1).substr(0, 3), "ab ");
  EXPECT_EQ(bare.door.Pc.video.CursorCol(), 2);
}

TEST(Terminal, PressAnyKeyIgnoresFunctionKeysAndErasesItsPrompt) {
  struct Case {
    const char* name;
    int16_t graphics;
  } cases[] = {{"plain", 0}, {"ansi", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::BareDoor bare;
    bare.door.State.Graphics = c.graphics;
    // The two function keys come before the x. If either ended the pause, the x would stay queued
    // and the check for an empty script would fail.
    bare.Key(pc::ExtendedKey(pc::scan::Up)).Key(pc::ExtendedKey(pc::scan::F1)).Keys("x");
    WriteText(bare.door, "Hi ");
    bool sawPrompt = false;
    // Pushed in front of the keys, this step sees the screen while the prompt still stands;
    // afterwards it is erased and could not be checked.
    bare.Platform.Script.push_front(rig::Step{[&](pc::Pc& pc, Door&) {
      sawPrompt = pc.video.RowText(0).substr(0, 31) == "Hi Press [Any Key] To Continue ";
    }});
    EXPECT_EQ(bare.Run([](Door& door) { PressAnyKey(door); }), -1);
    EXPECT_TRUE(sawPrompt);
    EXPECT_EQ(bare.Row(1), "Hi" + std::string(78, ' '));
    // Column 3 is where the prompt began, just after "Hi ".
    EXPECT_EQ(bare.door.Pc.video.CursorCol(), 3);
    EXPECT_TRUE(bare.Platform.Script.empty());
  }
}

TEST(Terminal, PressAnyKeyTakesEnterCtrlKAndCtrlX) {
  for (char key : {'\r', '\x0b', '\x18'}) {
    rig::BareDoor bare;
    // The second Keys call queues one more step. It must still be there afterwards, which shows
    // that the pause took a single key and nothing typed behind it.
    bare.Keys(std::string(1, key)).Keys("leftover");
    EXPECT_EQ(bare.Run([](Door& door) { PressAnyKey(door); }), -1);
    EXPECT_EQ(bare.Platform.Script.size(), 1u) << int(key);
  }
}

}  // namespace
