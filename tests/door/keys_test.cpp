// The key fetches and the limits around every wait: time left, the warning, expiry,
// inactivity and sysop time given back.
#include "door/keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "door/gettime.h"
#include "door/terminal.h"
#include "door/timcred.h"
#include "frame/prompt.h"
#include "pc/keyboard.h"
#include "support/bare.h"
#include "support/rig.h"

namespace {

constexpr const char* kWarning = "You Have Less Than 5 Minutes Left!";

int CountOnScreen(const std::string& screen, const std::string& text) {
  int count = 0;
  for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1))
    ++count;
  return count;
}

void StartCall(Door& door, int16_t minutes, int16_t localMode) {
  door.State.LocalMode = localMode;
  door.State.MinutesAtEntry = minutes;
  door.State.StartClock = GetTime(door);
  door.State.BbsName = "Test BBS";
}

// Waits in the field editor as every prompt does, until the program ends.
void WaitAtPrompt(Door& door) {
  InputText(door, 1);
}

TEST(LocalKeyCode, AsciiKeysKeepTheirCodeAndExtendedKeysAre256PlusTheScanCode) {
  struct Case {
    const char* name;
    uint16_t bios;
    int16_t code;
  } cases[] = {
      {"a letter, its scan code beside it", 0x1E61, 'a'},
      {"Escape", pc::AsciiKey(27), kEscape},
      {"F5", pc::ExtendedKey(pc::scan::F5), kKeyF5},
      {"F10", pc::ExtendedKey(pc::scan::F10), kKeyF10},
      {"Ctrl-F10", pc::ExtendedKey(pc::scan::CtrlF10), kCtrlF10},
      {"Home", pc::ExtendedKey(pc::scan::Home), kKeyHome},
      {"PgDn", pc::ExtendedKey(pc::scan::PgDn), kKeyPgDn},
      {"a code page 437 character", pc::AsciiKey(0xE1), 0xE1},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalKeyCode(c.bios), c.code) << c.name;
}

// The door's clock is the steady one: the time of day set forward an hour, back a day, or
// across a year's end moves it not at all; time passing moves it by its seconds.
TEST(GetTime, CountsTheSecondsThatPassNotTheTimeOfDay) {
  rig::BareDoor bare(pc::LocalDateTime{2026, 12, 31, 23, 59, 59, 0});
  const int32_t start = GetTime(bare.door);
  bare.Clock.Set(pc::LocalDateTime{2027, 1, 1, 1, 0, 0, 0});
  EXPECT_EQ(GetTime(bare.door), start);
  bare.Clock.Set(pc::LocalDateTime{2026, 12, 30, 23, 59, 59, 0});
  EXPECT_EQ(GetTime(bare.door), start);
  bare.Clock.AdvanceSeconds(90);
  EXPECT_EQ(GetTime(bare.door), start + 90);
  EXPECT_EQ(bare.door.Pc.clock.TimeText(), "00:01:29");
}

// A call across a change to or from daylight-saving time in New York: 60 minutes at entry at
// 01:59, 90 seconds in the door, and the clock reads 03:00:30 (spring) or 01:00:30 (autumn).
// The caller has 58 minutes left either way (58.5 to the even neighbour); the sysop's status
// line and the logon time show the time of day.
TEST(TimeLeft, ADaylightSavingChangeGivesAndTakesNoMinute) {
  const char* savedZone = std::getenv("TZ");
  const std::string saved = savedZone ? savedZone : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  struct Case {
    const char* Name;
    int64_t StartUtcMs;
    const char* ClockAfter;
  } cases[] = {
      {"spring forward, 01:59 EST to 03:00:30 EDT", 1772953140000, "03:00"},  // 2026-03-08
      {"fall back, 01:59 EDT to 01:00:30 EST", 1793512740000, "01:00"},       // 2026-11-01
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    rig::DoorRig rig;
    rig.Remote();
    rig.StartUtcMs = c.StartUtcMs;
    std::string prompt;
    std::string status;
    std::string logonTime;
    rig.Seconds(90).Caller("X\r").Do([&](Door& d) {
      prompt = d.Pc.video.RowText(21);
      status = d.Pc.video.RowText(23);
      logonTime = d.State.LogonTime;
    });
    rig.Caller("Q\r");
    const rig::Result result = rig.Run();
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_NE(prompt.find("[58 mins]"), std::string::npos) << prompt;
    EXPECT_EQ(logonTime, "01:59");
    EXPECT_EQ(status.substr(74, 5), c.ClockAfter) << status;
    EXPECT_EQ(result.CallerBytes.find("No Response"), std::string::npos);
    EXPECT_EQ(result.CallerBytes.find("Expired"), std::string::npos);
  }
  if (savedZone) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(KeyFetch, LettersArriveUpperCasedAndExtendedKeysAsNothing) {
  rig::BareDoor bare;
  bare.Keys("abc").Key(pc::ExtendedKey(pc::scan::Left)).Key(pc::ExtendedKey(pc::scan::CtrlF10));
  bare.door.Pc.keyboard.Push(pc::AsciiKey('a'));
  EXPECT_EQ(GetKey(bare.door), 'A');
  bare.door.State.ChatActive = 1;
  bare.door.Pc.keyboard.Push(pc::AsciiKey('b'));
  EXPECT_EQ(GetKey(bare.door), 'b');
  bare.door.State.ChatActive = 0;
  bare.door.Pc.keyboard.Push(pc::ExtendedKey(pc::scan::Left));
  EXPECT_EQ(GetKey(bare.door), 0);
  bare.door.Pc.keyboard.Push(pc::ExtendedKey(pc::scan::CtrlF10));
  EXPECT_EQ(GetInputKey(bare.door), 359);
  bare.door.Pc.keyboard.Push(pc::AsciiKey(27));
  EXPECT_EQ(GetKey(bare.door), 27);
  bare.door.Pc.keyboard.Push(pc::AsciiKey(255));
  EXPECT_EQ(GetKey(bare.door), 0);
}

TEST(KeyFetch, AnEmptyFetchGivesUpTheProcessor) {
  rig::BareDoor bare;
  const int64_t before = bare.Platform.Idles;
  EXPECT_EQ(GetKey(bare.door), 0);
  EXPECT_EQ(bare.Platform.Idles, before + 1);
}

TEST(TimeLimits, TheWarningComesOnceInTheMiddleOfARemoteWait) {
  rig::BareDoor bare;
  StartCall(bare.door, 6, 0);
  // Two minutes of keys a few seconds apart: the warning comes when 5 minutes are left.
  for (int i = 0; i < 40; ++i) bare.Seconds(3).Keys("x\b");
  bare.Keys("\r");
  EXPECT_EQ(bare.Run(WaitAtPrompt), -1);
  EXPECT_EQ(CountOnScreen(bare.ScreenText(), kWarning), 1);
  EXPECT_EQ(bare.door.State.WarningState, 2);
}

TEST(TimeLimits, WithFiveMinutesAtEntryTheWarningComesAtTheFirstFetch) {
  rig::BareDoor bare;
  StartCall(bare.door, 5, 0);
  bare.door.Pc.keyboard.Push(pc::AsciiKey('\r'));
  EXPECT_EQ(bare.Run(WaitAtPrompt), -1);
  EXPECT_EQ(CountOnScreen(bare.ScreenText(), kWarning), 1);
}

TEST(TimeLimits, ALocalCallGetsNoWarningButStillEndsAtZero) {
  rig::BareDoor bare;
  StartCall(bare.door, 6, 1);
  for (int i = 0; i < 200; ++i) bare.Seconds(3).Keys("x\b");
  EXPECT_EQ(bare.Run(WaitAtPrompt), 0);
  const std::string screen = bare.ScreenText();
  EXPECT_EQ(CountOnScreen(screen, kWarning), 0);
  EXPECT_EQ(CountOnScreen(screen, "Your Time Has Expired..."), 1);
  EXPECT_EQ(CountOnScreen(screen, "Returning You To Test BBS."), 1);
  EXPECT_EQ(bare.door.State.MinutesLeft, 0);
}

TEST(TimeLimits, ExactlyTwoHundredFortySecondsOfSilenceStillWaits) {
  rig::BareDoor bare;
  StartCall(bare.door, 60, 1);
  bare.Seconds(240).Keys("\r");
  EXPECT_EQ(bare.Run(WaitAtPrompt), -1);
}

TEST(TimeLimits, TwoHundredFortyOneSecondsOfSilenceLeaves) {
  rig::BareDoor bare;
  StartCall(bare.door, 60, 1);
  bare.Seconds(241).Keys("\r");
  EXPECT_EQ(bare.Run(WaitAtPrompt), 0);
  EXPECT_NE(bare.ScreenText().find("No Response In 4 Minutes!"), std::string::npos);
  EXPECT_NE(bare.ScreenText().find("This Door Is Another Fine Production Of Quillhaven."),
            std::string::npos);
}

TEST(TimeLimits, TimCredRoundsTheSysopsMinutesHalfToEven) {
  struct Case {
    int seconds;
    int16_t credited;
  } cases[] = {{90, 2}, {30, 0}, {150, 2}, {600, 10}};
  for (const Case& c : cases) {
    rig::BareDoor bare;
    StartCall(bare.door, 60, 1);
    TimCred(bare.door, 1);
    bare.Clock.AdvanceSeconds(c.seconds);
    TimCred(bare.door, 0);
    EXPECT_EQ(bare.door.State.MinutesCredited, c.credited) << c.seconds;
  }
}

TEST(IdleDeadlines, TheKeyFetchSleepsToItsNextCheck) {
  struct Case {
    const char* name;
    int16_t minutes;
    int16_t localMode;
    int16_t warningState;
    int16_t chatActive;
    bool clockShown;  // status page 0, its clock last rewritten 10 seconds ago
    int activityAgo;  // seconds since the wait began
    int32_t seconds;  // from now to the next check
  } cases[] = {
      {"the status line's clock", 60, 0, 1, 0, true, 0, 50},
      {"the no-response limit", 60, 0, 1, 0, false, 100, 141},
      {"the warning at 5 minutes (5.5 rounds to 6)", 6, 0, 1, 0, false, 0, 31},
      {"the end of the caller's time (0.5 rounds to 0)", 3, 1, 0, 0, false, 0, 150},
      {"the warning already given", 6, 0, 2, 0, false, 0, 241},
      {"a chat stops the time", 3, 0, 1, 1, false, 0, 241},
      {"a no-response limit already passed is not this wait's", 60, 0, 1, 0, false, 300, 241},
  };
  for (const Case& c : cases) {
    rig::BareDoor bare;
    Door& door = bare.door;
    StartCall(door, c.minutes, c.localMode);
    const int32_t now = GetTime(door);
    door.State.WarningState = c.warningState;
    door.State.ChatActive = c.chatActive;
    door.State.StatusPage0Shown = c.clockShown ? 1 : 0;
    door.Console.ClockTimerStarted = true;
    door.Console.ClockTimer = now - 10;
    door.State.ActivityClock = now - c.activityAgo;
    EXPECT_EQ(SecondsToNextCheck(door), c.seconds) << c.name;
  }
}

// A door left waiting at the main menu prompt, first woken every tenth of a second and then
// only at the deadlines the key fetch gives its idle wait: the same warning, the same status-line
// clock, the same ending at the same second, with a few wake-ups instead of thousands.
TEST(IdleDeadlines, AWaitingDoorWakesOnlyForItsChecksAndEachComesAtTheSameSecond) {
  struct Case {
    const char* name;
    bool remote;
    const char* minutes;
    const char* ending;
  } cases[] = {
      {"a remote caller warned, then silent too long", true, "6", "No Response In 4 Minutes!"},
      {"a remote caller whose time ends", true, "3", "Your Time Has Expired..."},
      {"a local call silent too long", false, "60", "No Response In 4 Minutes!"},
  };
  for (const Case& c : cases) {
    struct Run {
      rig::Result result;
      int64_t endMs = 0;
      int64_t idles = 0;
      std::string log;
    } runs[2];
    for (bool toDeadline : {false, true}) {
      rig::DoorRig doorRig;
      if (c.remote) doorRig.Remote();
      doorRig.Drop[19] = c.minutes;
      doorRig.Platform.SleepToDeadline = toDeadline;
      Run& run = runs[toDeadline ? 1 : 0];
      run.result = doorRig.Run();
      run.endMs = doorRig.Clock.NowMs();
      run.idles = doorRig.Platform.Idles;
      run.log = doorRig.Read("DOOR/KEEPWELL.LOG");
    }
    const Run& stepped = runs[0];
    const Run& sleeper = runs[1];
    EXPECT_EQ(stepped.result.ExitCode, 0) << c.name;
    EXPECT_NE(stepped.result.LocalScreen.Text().find(c.ending), std::string::npos) << c.name;
    EXPECT_EQ(sleeper.result.ExitCode, stepped.result.ExitCode) << c.name;
    EXPECT_EQ(sleeper.result.CallerBytes, stepped.result.CallerBytes) << c.name;
    EXPECT_EQ(sleeper.result.LocalScreen.Text(), stepped.result.LocalScreen.Text()) << c.name;
    EXPECT_EQ(sleeper.log, stepped.log) << c.name;
    EXPECT_EQ(sleeper.endMs / 1000, stepped.endMs / 1000) << c.name << ": ended in another second";
    EXPECT_GT(stepped.idles, 1000) << c.name;
    EXPECT_LT(sleeper.idles, 12) << c.name;
  }
}

}  // namespace
