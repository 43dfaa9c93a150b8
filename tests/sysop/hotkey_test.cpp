// The whole door with the sysop's user editor hot key: "*" pressed on the local keyboard while
// the caller waits at the main menu, a balance edited and saved, the caller's time untouched.
#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "door/keys.h"
#include "support/rig.h"
#include "sysop/editor_rig.h"

namespace {

constexpr int32_t kStartDay = 20261221;  // the rig's clock: 21 December 2026

// The sysop's visit: "*" at the menu, record 1 (the caller's own, made at start-up) given 50
// minutes in the Time Vault and saved, ten minutes spent in the list, then out and a key for
// "SysOp Has Returned...".
void SysopEditsTheCallersBalance(rig::DoorRig& door, int16_t& minutesBefore, int16_t& minutesAfter,
                                 std::string& menuAfter) {
  door.Do([&minutesBefore](Door& d) { minutesBefore = d.State.MinutesLeft; });
  door.Keys("*");
  door.Keys("1\r").Keys("T\r").Keys("50\r").Keys("\r").Keys("Y\r");
  // Ten minutes at the list, the sysop answering now and then.
  for (int i = 0; i < 3; ++i) door.Seconds(200).Keys("X\r");
  door.Keys("Q\r").Keys(" ");
  door.Do([&minutesAfter, &menuAfter](Door& d) {
    minutesAfter = d.State.MinutesLeft;
    std::string row = d.Pc.video.RowText(21);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    menuAfter = row;
  });
  door.Keys("Q\r");
}

TEST(UserEditorHotKeyRun, LocalSysopEditsABalanceAndTheCallerKeepsHisMinutes) {
  rig::DoorRig door;
  int16_t minutesBefore = -1, minutesAfter = -1;
  std::string menuAfter;
  SysopEditsTheCallersBalance(door, minutesBefore, minutesAfter, menuAfter);
  const rig::Result result = door.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(door.Platform.Script.empty());
  EXPECT_EQ(minutesBefore, 60);
  EXPECT_EQ(minutesAfter, 60);
  EXPECT_EQ(menuAfter, "[60 mins] Keepwell Command [?] = Help :");
  // Saved by the editor, counted again as the editor left.
  EXPECT_EQ(door.Read("DOOR/VAULTUSR.DAT"),
            rig::VaultRecordBytes("JOHN SMITH", 50, 0, 0, 1, kStartDay));
}

TEST(UserEditorHotKeyRun, RemoteCallerSeesOnlyTheTwoMessages) {
  rig::DoorRig door;
  door.Remote();
  int16_t minutesBefore = -1, minutesAfter = -1;
  std::string menuAfter;
  SysopEditsTheCallersBalance(door, minutesBefore, minutesAfter, menuAfter);
  const rig::Result result = door.Run();
  ASSERT_FALSE(result.CallerBytes.empty()) << "the caller's line carried nothing";
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(minutesBefore, 60);
  EXPECT_EQ(minutesAfter, 60);
  EXPECT_EQ(door.Read("DOOR/VAULTUSR.DAT"),
            rig::VaultRecordBytes("JOHN SMITH", 50, 0, 0, 1, kStartDay));
  const std::string& bytes = result.CallerBytes;
  const size_t performing = bytes.find("Performing SysOp Functions, Please Wait...");
  const size_t returned = bytes.find("SysOp Has Returned...");
  ASSERT_NE(performing, std::string::npos);
  ASSERT_NE(returned, std::string::npos);
  // Between the two messages the caller gets their colour and line ends, nothing of the editor.
  EXPECT_EQ(bytes.substr(performing + 42, returned - performing - 42), "\r\n\x1b[0;1;37m");
  for (const char* editorText : {"Enter Number", "EDIT USER", "Max=", "Save New Data?"}) {
    EXPECT_EQ(bytes.find(editorText), std::string::npos) << editorText;
  }
}

TEST(UserEditorHotKeyRun, AChatOrAShellInsideTheEditorGivesBackEveryMinuteOnce) {
  struct Case {
    const char* name;
    uint16_t key;
  } cases[] = {{"a chat", pc::ExtendedKey(pc::scan::F10)},
               {"a DOS shell", pc::ExtendedKey(pc::scan::F5)}};
  for (const Case& c : cases) {
    // Two minutes in the editor, five in the chat or shell, one more in the editor.
    editortest::EditorRig editor;
    editor.WriteUsers(editortest::NumberedRecords(1));
    editor.bare.Platform.ShellSeconds = 300;
    Door& door = editor.door();
    editor.bare.Seconds(120).Key(c.key);
    if (c.key == pc::ExtendedKey(pc::scan::F10)) editor.bare.Seconds(300).Key(pc::AsciiKey(27));
    editor.bare.Seconds(60).Keys("Q\r").Keys(" ");
    door.Pc.keyboard.Push(pc::AsciiKey('*'));
    EXPECT_EQ(editor.bare.Run([](Door& d) { EXPECT_EQ(GetInputKey(d), kEnter); }), -1) << c.name;
    EXPECT_TRUE(editor.bare.Platform.Script.empty()) << c.name;
    EXPECT_EQ(door.State.MinutesCredited, 8) << c.name;
    CheckTime(door);
    EXPECT_EQ(door.State.MinutesLeft, 60) << c.name;
  }
}

}  // namespace
