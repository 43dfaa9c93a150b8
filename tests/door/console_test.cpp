// The sysop console: the status line's pages and clock, the DOS shell, the chat and the user
// editor's hot key.
#include <gtest/gtest.h>

#include <string>

#include "caller_uart.h"
#include "door/dochat.h"
#include "door/drive.h"
#include "door/gettime.h"
#include "door/keys.h"
#include "door/showfile.h"
#include "door/status.h"
#include "door/terminal.h"
#include "door/timcred.h"
#include "support/bare.h"
#include "support/rig.h"

namespace {

// Row() returns a row at its full 80 columns, so the blanks at both ends of these texts are part
// of the comparison. One blank more or less makes the page tests fail.
const std::string kKeyHelpRow24 =
    "       [F5] = DOS Shell        [F8] = Twit            [F10] = Chat              ";
const std::string kKeyHelpRow25 =
    "     [Home] = User Info      [CF10] = Answer Page       [*] = User Edit         ";

// Fills the state directly, in place of reading a drop file. LocalMode and Graphics are not set
// here, so a test that depends on them sets them itself or relies on what the bare door and the
// UART set up.
void SetCaller(Door& door) {
  DoorState& s = door.State;
  s.UserName = "JOHN SMITH";
  s.LogonTime = "09:58";
  s.LastDateCalled = "12/20/26";
  s.TimesOn = 42;
  s.SecurityLevel = 100;
  s.CallingFrom = "ANYTOWN, USA";
  s.HomePhone = "555-1212";
  s.WorkPhone = "555-1313";
  s.Password = "SECRET";
  s.ExpirationDate = "12/31/27";
  s.ScreenLength = 24;
  s.SysopName = "THE SYSOP";
  s.NodeNumber = 1;
  s.BaudRate = 2400;
}

// Row() counts rows from 1 but substr() counts columns from 0. Offsets 74 to 78 are therefore
// screen columns 75 to 79, and column 80 stays blank behind the clock.
std::string ClockOnStatusLine(const rig::BareDoor& bare) {
  return bare.Row(24).substr(74, 5);
}

// Draws page 0 for four callers at a fixed time of 10:07 and compares both rows in full. The name
// starts at offset 11 as long as the rate has at most five digits. A rate of six digits pushes the
// name one column right, and the banner's padding absorbs the shift.
TEST(StatusLine, UserPageShowsNodeRateNameAndTimes) {
  struct Case {
    const char* name;
    int16_t node;
    int16_t localMode;
    int32_t rate;
    // Only row 24 differs between the cases. Row 25 comes from values that SetCaller gives to all
    // of them, so it is written once in the loop.
    std::string row24;
  } cases[] = {
      {"a local login shows Local", 1, 1, 38400,
       " 1 (Local) JOHN SMITH                           Keepwell           09:58  10:07 "},
      {"a 2400 call on node 123 shows 23 and the rate after one blank", 123, 0, 2400,
       "23 ( 2400) JOHN SMITH                           Keepwell           09:58  10:07 "},
      {"node 0 shows a blank and 0", 0, 0, 38400,
       " 0 (38400) JOHN SMITH                           Keepwell           09:58  10:07 "},
      {"a rate of six digits keeps the logon time and the clock in their columns", 1, 0, 115200,
       " 1 (115200) JOHN SMITH                          Keepwell           09:58  10:07 "},
  };
  for (const Case& c : cases) {
    rig::BareDoor bare(pc::LocalDateTime{2026, 12, 21, 10, 7, 0, 0});
    // Collects what would go out to a caller. The empty Sent at the end of the loop shows that
    // drawing the status line stays on the local screen.
    rig::CallerUart uart(bare.door);
    SetCaller(bare.door);
    bare.door.State.NodeNumber = c.node;
    bare.door.State.LocalMode = c.localMode;
    bare.door.State.BaudRate = c.rate;
    // Status has to put the cursor back where it was. GetCursor packs the position as row * 256 +
    // column, so row 4 and column 9 come back as 1033.
    bare.door.Pc.video.SetCursor(4, 9);
    Status(bare.door, 0);
    EXPECT_EQ(bare.Row(24), c.row24) << c.name;
    EXPECT_EQ(bare.Row(25),
              " 12/20/26  TO = 42    Level = 100        [PgDn]=More User Stats   [End]=Keys    ")
        << c.name;
    const pc::Video& video = bare.door.Pc.video;
    // Video::At counts rows and columns from 0, so row 23 here is screen row 24. The 25 columns
    // from 41 to 65 carry the banner in yellow on red (0x4E), and the remaining cells of both rows
    // are bright white on red (0x4F).
    for (int col = 0; col < 80; ++col) {
      const uint8_t banner = col >= 41 && col <= 65 ? 0x4E : 0x4F;
      EXPECT_EQ(video.At(23, col).Attr, banner) << c.name << " column " << col + 1;
      EXPECT_EQ(video.At(24, col).Attr, 0x4F) << c.name << " column " << col + 1;
    }
    EXPECT_EQ(GetCursor(bare.door), 4 * 256 + 9) << c.name;
    EXPECT_EQ(bare.door.State.StatusPage0Shown, 1) << c.name;
    EXPECT_EQ(uart.Sent, "") << c.name;
  }
}

TEST(StatusLine, KeyHelpAndUserDataPages) {
  struct Case {
    int16_t page;
    // Page 4 must show stars in the password's place, never the letters that SetCaller stored.
    std::string row24, row25;
    uint8_t attribute;
  } cases[] = {
      {2, kKeyHelpRow24, kKeyHelpRow25, 0x71},
      {4, " ANYTOWN, USA                    Home : 555-1212   Bus : 555-1313               ",
       " Pwrd : ******           Subscription : 12/31/27       Page : 24                ", 0x4F},
  };
  for (const Case& c : cases) {
    rig::BareDoor bare;
    SetCaller(bare.door);
    // Page 0 is drawn first so that the second page has something to replace. Leftovers of the
    // first page would show in the row comparison, and StatusPage0Shown has to go from 1 back to
    // 0.
    Status(bare.door, 0);
    // Set after the first Status call, so the cursor check below is about the second call alone.
    bare.door.Pc.video.SetCursor(7, 3);
    Status(bare.door, c.page);
    EXPECT_EQ(bare.Row(24), c.row24) << c.page;
    EXPECT_EQ(bare.Row(25), c.row25) << c.page;
    for (int col = 0; col < 80; ++col) {
      EXPECT_EQ(bare.door.Pc.video.At(23, col).Attr, c.attribute)
          << c.page << " column " << col + 1;
      EXPECT_EQ(bare.door.Pc.video.At(24, col).Attr, c.attribute)
          << c.page << " column " << col + 1;
    }
    EXPECT_EQ(GetCursor(bare.door), 7 * 256 + 3) << c.page;
    EXPECT_EQ(bare.door.State.StatusPage0Shown, 0) << c.page;
  }
}

// A name of 35 letters is cut to 30, which fill offsets 11 to 40, and offset 41 must stay blank.
// The clock still being at its own columns shows that nothing behind the name was pushed along.
TEST(StatusLine, LongFieldsAreCutToTheirColumns) {
  rig::BareDoor bare(pc::LocalDateTime{2026, 12, 21, 10, 7, 0, 0});
  SetCaller(bare.door);
  bare.door.State.UserName = std::string(35, 'N');
  Status(bare.door, 0);
  EXPECT_EQ(bare.Row(24).substr(11, 31), std::string(30, 'N') + " ");
  EXPECT_EQ(ClockOnStatusLine(bare), "10:07");
}

// The refresh is timed from the first key fetch, not from the change of the wall clock's minute.
// From 10:00:30, 40 seconds lead to 10:01:10 and the line still shows 10:00; another 20 seconds
// complete the minute and bring 10:01.
TEST(StatusLine, TheClockMovesOnceAMinuteOnlyOnTheUserPage) {
  rig::BareDoor bare(pc::LocalDateTime{2026, 12, 21, 10, 0, 30, 0});
  SetCaller(bare.door);
  Door& door = bare.door;
  Status(door, 0);
  // Moved after the page is drawn, so the check at 10:01 proves that the clock's own update
  // restores the cursor as well.
  door.Pc.video.SetCursor(5, 7);
  EXPECT_EQ(GetKey(door), kNoKey);  // the first fetch starts the minute
  bare.Clock.AdvanceSeconds(40);
  EXPECT_EQ(GetKey(door), kNoKey);
  EXPECT_EQ(ClockOnStatusLine(bare), "10:00") << "40 seconds are not a minute yet";
  bare.Clock.AdvanceSeconds(20);
  EXPECT_EQ(GetKey(door), kNoKey);
  EXPECT_EQ(ClockOnStatusLine(bare), "10:01");
  EXPECT_EQ(GetCursor(door), 5 * 256 + 7);

  // A key that changes the page is not handed on as a typed key. GetKey reports it as
  // kStatusPageChanged, which differs from kNoKey, so its caller can tell the two apart.
  door.Pc.keyboard.Push(pc::ExtendedKey(pc::scan::End));
  EXPECT_EQ(GetKey(door), kStatusPageChanged);
  // More than a minute, so a refresh would be due at the next fetch. If the clock were written
  // without looking at the page shown, it would land in the middle of the help text.
  bare.Clock.AdvanceSeconds(70);
  EXPECT_EQ(GetKey(door), kNoKey);
  EXPECT_EQ(bare.Row(24), kKeyHelpRow24) << "the help page stays untouched";
  EXPECT_EQ(bare.Row(25), kKeyHelpRow25);

  // Going back to page 0 draws the whole line from the current time. 40, 20 and 70 seconds after
  // 10:00:30 it is 10:02:40, so the clock jumps from 10:01 to 10:02 without waiting for its
  // minute.
  door.Pc.keyboard.Push(pc::ExtendedKey(pc::scan::Home));
  EXPECT_EQ(GetKey(door), kStatusPageChanged);
  EXPECT_EQ(bare.Row(24).substr(0, 21), " 1 (Local) JOHN SMITH");
  EXPECT_EQ(ClockOnStatusLine(bare), "10:02");
}

// No key fetch is called here. The key is looked at from within the output of a line, which is how
// the sysop's keys work while a long text scrolls by.
TEST(StatusLine, HotKeysAreServedDuringLongOutput) {
  struct Case {
    const char* name;
    uint16_t key;
    // Left empty where the key draws no page; the loop then skips the row comparison.
    std::string row24;
    // Whether the key is still in the keyboard buffer after the output. A hot key must be taken
    // out, while a typed letter must stay for the prompt that follows.
    bool stillWaiting;
  } cases[] = {
      {"End shows the key help", pc::ExtendedKey(pc::scan::End), kKeyHelpRow24, false},
      {"PgUp is taken and does nothing", pc::ExtendedKey(pc::scan::PgUp), "", false},
      {"a letter waits for the next prompt", pc::AsciiKey('x'), "", true},
  };
  for (const Case& c : cases) {
    rig::BareDoor bare;
    SetCaller(bare.door);
    bare.door.Pc.keyboard.Push(c.key);
    NewLines(bare.door, 1);
    if (!c.row24.empty()) {
      EXPECT_EQ(bare.Row(24), c.row24) << c.name;
    }
    EXPECT_EQ(bare.door.Pc.keyboard.KeyAvailable(), c.stillWaiting) << c.name;
  }
}

// Runs the whole door instead of calling Status, so it covers the start-up drawing the page
// without a key from the sysop. Attr() of the result counts rows and columns from 1, unlike
// Video::At in the tests above.
TEST(StatusLine, TheDoorStartsWithTheUserPage) {
  rig::DoorRig doorRig;
  doorRig.Keys("Q\r");
  const rig::Result result = doorRig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.LocalScreen.Row(24).substr(0, 21), " 1 (Local) JOHN SMITH");
  EXPECT_EQ(result.LocalScreen.Row(24).substr(41, 22), "       Keepwell       ");
  EXPECT_EQ(result.LocalScreen.Attr(24, 1), 0x4F);
}

// Both key fetches serve F5, but each announces the shell to the caller in its own words and
// leaves the cursor in a different state. The time credit and the returned Enter are the same for
// both.
TEST(DosShell, TenMinutesInTheShellCostTheCallerNoTime) {
  struct Case {
    KeyFetch from;
    std::string sent;
    bool cursorShown;
  } cases[] = {
      {KeyFetch::GetKey,
       "\r\n\r\nTHE SYSOP Has Exited To Dos, Please Wait ...\r\n\x07\r\nI'm Back!\r\n\x07", false},
      {KeyFetch::GetInputKey,
       "\r\n\r\nSysOp Has Exited To DOS, Please Wait...\r\n\r\nSysOp Has Returned From DOS.\r\n",
       true},
  };
  for (const Case& c : cases) {
    rig::BareDoor bare;
    rig::CallerUart uart(bare.door);
    SetCaller(bare.door);
    // The shell's stay on the fake clock: 600 seconds, which must come back as 10 credited
    // minutes.
    bare.Platform.ShellSeconds = 600;
    Door& door = bare.door;
    door.Pc.video.SetCursor(9, 0);
    // Cursor row 9 counts from 0, so this text stands on Row(10). That row being blank afterwards
    // proves the clear screen.
    WriteLocal(door, "BEFORE THE SHELL");
    // Sets a known cursor shape before the shell. After it the GetKey case must end with the
    // cursor hidden and the GetInputKey case with it visible.
    SetCursorShape(door, 0);
    door.Pc.keyboard.Push(pc::ExtendedKey(pc::scan::F5));
    const int16_t key = c.from == KeyFetch::GetKey ? GetKey(door) : GetInputKey(door);
    EXPECT_EQ(key, kEnter);
    EXPECT_EQ(bare.Platform.ShellRuns, 1);
    // MinutesLeft is worked out anew here. Ten minutes have passed and ten were credited, so the
    // 60 minutes are still whole; without the credit 50 would be left.
    CheckTime(door);
    EXPECT_EQ(door.State.MinutesLeft, 60);
    EXPECT_EQ(door.State.MinutesCredited, 10);
    // The activity clock has to stand at the time of the return. With its older value the ten
    // minutes in the shell would look like a caller who pressed nothing.
    EXPECT_EQ(door.State.ActivityClock, GetTime(door));
    EXPECT_EQ(uart.Sent, c.sent);
    EXPECT_EQ(bare.Row(10), std::string(80, ' ')) << "the screen is cleared after the shell";
    EXPECT_EQ(bare.Row(24).substr(0, 21), " 1 ( 2400) JOHN SMITH");
    EXPECT_EQ(door.Pc.video.CursorVisible(), c.cursorShown);
  }
}

TEST(DosShell, TheCurrentFolderComesBack) {
  rig::BareDoor bare;
  Door& door = bare.door;
  // The door sees the host's folder as a DOS path on drive C with backslashes, so /tmp/x is
  // expected as C:\tmp\x.
  std::string expected = "C:" + bare.Dir;
  for (char& ch : expected) {
    if (ch == '/') ch = '\\';
  }
  const std::string saved = GetCurrentDir(door);
  EXPECT_EQ(saved, expected);
  // A fatal assertion, because going back to the saved folder proves nothing unless the folder was
  // really left first.
  ASSERT_TRUE(door.Pc.dos.ChangeDirectory("/"));
  EXPECT_EQ(GetCurrentDir(door), "C:\\");
  RestoreDir(door, saved);
  EXPECT_EQ(door.Pc.dos.CurrentDirectory(), bare.Dir);
  RestoreDir(door, "");
  EXPECT_EQ(door.Pc.dos.CurrentDirectory(), bare.Dir);
}

// A platform on which no shell can be started: RunShell reports failure at once. Idle does
// nothing, so no scripted keys arrive and no time passes.
class NoShellPlatform final : public pc::Platform {
 public:
  void Idle(pc::Pc&, std::span<pollfd>, int) override {}
  bool RunShell(pc::Pc&) override { return false; }
};

// The machine is put together by hand because the door needs this failing platform. The clock and
// the platform are declared before the machine that is built on them, so they also outlive it.
TEST(DosShell, AShellThatCannotStartIsAFatalError) {
  pc::FakeClock clock(pc::LocalDateTime{2026, 12, 21, 10, 0, 0, 0});
  NoShellPlatform platform;
  pc::Pc machine(clock, platform);
  Door door(machine);
  door.State.MinutesAtEntry = 60;
  door.State.StartClock = GetTime(door);
  // Stays 0 when DosShell returns normally, so a missing exception fails the comparison as a wrong
  // code does.
  int code = 0;
  try {
    DosShell(door, KeyFetch::GetKey);
  } catch (const DoorError& error) {
    code = error.Code;
  }
  EXPECT_EQ(code, 53);
}

// Follows one whole chat from F10 to Escape: the bytes sent, the local screen against the
// caller's, the colours of the two writers, and the state afterwards.
TEST(Chat, SysopInGreenCallerInWhiteNothingLostAndTheTimeGivenBack) {
  rig::BareDoor bare;
  rig::CallerUart uart(bare.door);
  SetCaller(bare.door);
  Door& door = bare.door;
  door.State.Graphics = 1;
  // Set to 1 beforehand so that the check at the end can tell whether the chat gives the setting
  // back.
  door.State.MorePaging = 1;
  // Three backspaces follow two letters. The first two each send backspace, blank, backspace; the
  // third finds an empty line and sends nothing, so the line ends up holding just the c. The 120
  // seconds of silence are what the credit is later measured by.
  bare.Keys("ab\b\b\bc\r")
      .Do([&uart](Door&) { uart.Type("hi\r"); })
      .Seconds(120)
      .Key(pc::AsciiKey(27));
  // Lies in the keyboard before the run begins, so the first fetch opens the chat and the scripted
  // keys then arrive at the chat's own waits.
  door.Pc.keyboard.Push(pc::ExtendedKey(pc::scan::F10));
  EXPECT_EQ(bare.Run([](Door& d) { EXPECT_EQ(GetKey(d), kEnter); }), -1);

  // A colour sequence goes out when the writer changes, not with every letter: green for the
  // sysop's line, white for the caller's. The sysop's Escape switches to green once more before
  // yellow is set at the end.
  EXPECT_EQ(uart.Sent,
            "\x1b[0;1;36m\r\n\r\nHi, This is THE SYSOP\r\n\r\n\x07"
            "\x1b[0;1;32mab\b \b\b \bc\r\n"
            "\x1b[0;1;37mhi\r\n"
            "\x1b[0;1;32m\x1b[0;1;33m");
  // The caller's screen is built from the sent bytes, so equal rows mean that both sides read the
  // same text. Row() counts from 1 and RowText() from 0, hence the row - 1.
  const pc::Video callerScreen = uart.Screen();
  for (int row : {3, 5, 6}) EXPECT_EQ(bare.Row(row), callerScreen.RowText(row - 1)) << row;
  EXPECT_EQ(bare.Row(3).substr(0, 22), "Hi, This is THE SYSOP ");
  EXPECT_EQ(bare.Row(5), "c" + std::string(79, ' '));
  EXPECT_EQ(bare.Row(6), "hi" + std::string(78, ' '));
  EXPECT_EQ(door.Pc.video.At(4, 0).Attr, 0x0A);
  EXPECT_EQ(door.Pc.video.At(5, 0).Attr, 0x0F);
  EXPECT_EQ(door.State.ChatActive, 0);
  EXPECT_EQ(door.State.MorePaging, 1);
  EXPECT_EQ(door.State.MinutesCredited, 2);
}

TEST(Chat, ADosShellDuringAChatGivesBackEveryMinuteOnce) {
  // Two minutes of chat, ten in the shell, three more of chat: fifteen minutes away.
  rig::BareDoor bare;
  SetCaller(bare.door);
  Door& door = bare.door;
  bare.Platform.ShellSeconds = 600;
  // The F5 is pressed inside the chat. The chat's own span covers 120 + 600 + 180 = 900 seconds,
  // or 15 minutes; if the shell's ten were credited on top of that span, the result would be 25.
  bare.Seconds(120).Key(pc::ExtendedKey(pc::scan::F5)).Seconds(180).Key(pc::AsciiKey(27));
  door.Pc.keyboard.Push(pc::ExtendedKey(pc::scan::F10));
  EXPECT_EQ(bare.Run([](Door& d) { EXPECT_EQ(GetKey(d), kEnter); }), -1);
  EXPECT_EQ(bare.Platform.ShellRuns, 1);
  EXPECT_EQ(door.State.MinutesCredited, 15);
  CheckTime(door);
  EXPECT_EQ(door.State.MinutesLeft, 60);
}

// An Escape or Ctrl-X ends the chat when nothing follows it in what has arrived. An Escape with
// more characters behind it, as a terminal's key sequences have, must not throw the two out of the
// chat.
TEST(Chat, EscapeOrCtrlXEndsItWhenItIsTheLastKey) {
  struct Case {
    const char* name;
    bool fromCaller;
    std::string keys;
    bool ends;
  } cases[] = {
      {"the sysop's Ctrl-X", false, "ok\x18", true},
      {"the caller's Escape", true, "ok\x1b", true},
      {"the caller's Ctrl-X", true, "ok\x18", true},
      {"the caller's Escape inside a burst", true, "\x1bok", false},
  };
  for (const Case& c : cases) {
    rig::BareDoor bare;
    rig::CallerUart uart(bare.door);
    SetCaller(bare.door);
    // Keeps its -1 when the scripted step that sets it is not reached while GetKey runs, which is
    // how an ended chat shows. If the chat goes on, the step reads ChatActive as 1.
    int16_t stillChatting = -1;
    if (c.fromCaller) {
      bare.Do([&](Door&) { uart.Type(c.keys); });
    } else {
      bare.Keys(c.keys);
    }
    // The trailing Escape closes the chat in the one case that survives its keys, so the run can
    // finish there too.
    bare.Do([&](Door& d) { stillChatting = d.State.ChatActive; }).Key(pc::AsciiKey(27));
    bare.door.Pc.keyboard.Push(pc::ExtendedKey(pc::scan::F10));
    EXPECT_EQ(bare.Run([](Door& d) { GetKey(d); }), -1) << c.name;
    EXPECT_EQ(stillChatting, c.ends ? -1 : 1) << c.name;
    // The text is the same in all four cases, and the blank in the third column shows that the
    // control character left no mark.
    EXPECT_EQ(uart.Screen().RowText(4).substr(0, 3), "ok ") << c.name;
  }
}

// The star is a hot key at a field input alone. Here it comes while the editor already runs, at a
// "Press Any Key" and at GetKey, and each time it must count as an ordinary key with the hook left
// uncalled.
TEST(UserEditorHotKey, TheStarOutsideFieldInputIsAKey) {
  struct Case {
    const char* name;
    std::function<void(Door&)> wait;
  } cases[] = {
      {"field input inside the editor",
       [](Door& d) {
         d.Console.EditorRunning = true;
         EXPECT_EQ(GetInputKey(d), '*');
       }},
      {"Press Any Key", [](Door& d) { PressAnyKey(d); }},
      {"the key fetch of the door interface", [](Door& d) { EXPECT_EQ(GetKey(d), '*'); }},
  };
  for (const Case& c : cases) {
    rig::BareDoor bare;
    SetCaller(bare.door);
    int hotKeys = 0;
    bare.door.Console.UserEditorHotKey = [&hotKeys](Door&) { ++hotKeys; };
    bare.door.Pc.keyboard.Push(pc::AsciiKey('*'));
    EXPECT_EQ(bare.Run(c.wait), -1) << c.name;
    EXPECT_EQ(hotKeys, 0) << c.name;
  }
}

TEST(UserEditorHotKey, TheStarAtAFieldInputRunsTheProgramsHotKeyOnce) {
  rig::BareDoor bare;
  SetCaller(bare.door);
  int hotKeys = 0;
  // Starts as true, so the final check passes only if the hook really ran and read a cleared flag.
  bool runningInside = true;
  bare.door.Console.UserEditorHotKey = [&](Door& d) {
    ++hotKeys;
    runningInside = d.Console.EditorRunning;
  };
  bare.door.Pc.keyboard.Push(pc::AsciiKey('*'));
  // After the hook has run, the input sees an Enter instead of the star, so no stray star gets
  // into the field.
  EXPECT_EQ(bare.Run([](Door& d) { EXPECT_EQ(GetInputKey(d), kEnter); }), -1);
  EXPECT_EQ(hotKeys, 1);
  // The flag is the editor's own to set, once it has its user file open.
  EXPECT_FALSE(runningInside);
}

// No hook is installed here, so GetInputKey has nothing to run and hands the star on as typed.
TEST(UserEditorHotKey, WithoutTheProgramsHotKeyTheStarIsAKey) {
  rig::BareDoor bare;
  SetCaller(bare.door);
  bare.door.Pc.keyboard.Push(pc::AsciiKey('*'));
  EXPECT_EQ(bare.Run([](Door& d) { EXPECT_EQ(GetInputKey(d), '*'); }), -1);
}

TEST(UserEditorHotKey, TheStarAtTheMenuPromptOpensTheEditorOnce) {
  rig::DoorRig doorRig;
  bool runningInEditor = false;
  std::string editorPrompt;
  pc::Video afterEditor;
  // The first star opens the editor. The second one arrives at the editor's own prompt, where it
  // must be echoed as text rather than open another editor; the backspace removes it and Q leaves.
  // The blank then answers the key prompt, and the last Q ends the door at its menu.
  doorRig.Keys("*")
      .Do([&](Door& d) { runningInEditor = d.Console.EditorRunning; })
      .Keys("*")
      .Do([&](Door& d) { editorPrompt = d.Pc.video.RowText(22); })
      .Keys("\bQ\r")
      .Do([&](Door& d) { afterEditor = d.Pc.video; })
      .Keys(" ")
      .Keys("Q\r");
  const rig::Result result = doorRig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(runningInEditor);
  EXPECT_NE(editorPrompt.find("]uit : *"), std::string::npos) << editorPrompt;
  std::string screen;
  // Stops before index 23, where the status line begins; that line is checked separately below.
  for (int row = 0; row < 23; ++row) screen += afterEditor.RowText(row) + "\n";
  EXPECT_NE(screen.find("SysOp Has Returned..."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Press [Any Key] To Continue"), std::string::npos) << screen;
  EXPECT_EQ(afterEditor.RowText(23).substr(0, 21), " 1 (Local) JOHN SMITH");
  // An empty script means that each step found a wait to serve it. A second editor, or a prompt
  // that took a key too many, would upset that count.
  EXPECT_TRUE(doorRig.Platform.Script.empty());
}

TEST(UserEditorHotKey, AStarAtTheMorePromptIsNoAnswer) {
  rig::BareDoor bare;
  SetCaller(bare.door);
  // Three lines of text on a screen of two force the More prompt before L3.
  bare.door.State.ScreenLength = 2;
  int hotKeys = 0;
  bare.door.Console.UserEditorHotKey = [&hotKeys](Door&) { ++hotKeys; };
  bare.Write("HELP", "L1\r\nL2\r\nL3\r\n");
  // Two separate steps, so the Y is handed over at a later wait than the star. If the star counted
  // as an answer, the Y would be left in the script.
  bare.Keys("*").Keys("Y");
  EXPECT_EQ(bare.Run([](Door& d) { ShowFile(d, "HELP"); }), -1);
  EXPECT_EQ(hotKeys, 0);
  const std::string screen = bare.ScreenText();
  EXPECT_NE(screen.find("\nL3\n"), std::string::npos);
  EXPECT_TRUE(bare.Platform.Script.empty()) << "the prompt waited for the Y after the star";
}

}  // namespace
