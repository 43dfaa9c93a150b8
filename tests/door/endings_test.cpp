// Whole runs of the door through its start, its forced ends and its fatal error report: the
// exact texts on the local screen and to the caller, their colours, the pauses and the exit
// codes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/rig.h"

namespace {

// Text attributes on a black background: the low four bits are the foreground colour, and the
// door's plain text uses grey.
constexpr uint8_t kGrey = 0x07;
constexpr uint8_t kBrightRed = 0x0C;
constexpr uint8_t kBrightMagenta = 0x0D;

// Brings a text to the full width of a screen row, so a comparison also proves that nothing stands
// behind it. A text over 80 characters would be cut.
std::string Padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

// The first row (1-based) on which `text` stands, 0 when none.
int RowOf(const rig::Screen& screen, std::string_view text) {
  for (int row = 1; row <= 25; ++row) {
    if (screen.Row(row).find(text) != std::string::npos) return row;
  }
  return 0;
}

// Milliseconds the run's clock moved from the start of the call.
int64_t ElapsedMs(const rig::DoorRig& rig) {
  // A second fake clock made from the same start time supplies the starting value, so both
  // readings count from the same zero.
  return rig.Clock.NowMs() - pc::FakeClock(rig.Start).NowMs();
}

// Changes the letters a to z alone, by the distance of 32 between the two cases in ASCII; digits,
// slashes and dots stay as they are.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// The length is tested first. With a shorter text the subtraction would wrap around to a huge
// position, and compare would throw.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The fatal error report, as the local screen shows it: the code line, three empty rows, the
// explanation line (empty for codes without one), then nothing.
void ExpectReport(const rig::Result& result, int code, const std::string& explanation) {
  const int row = RowOf(result.LocalScreen, "Fatal Program Error.");
  ASSERT_GT(row, 0) << result.LocalScreen.Text();
  // The report has to end above the status line on rows 24 and 25, or the row checks below would
  // read the wrong text. A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_LE(row + 5, 23) << result.LocalScreen.Text();
  EXPECT_EQ(result.LocalScreen.Row(row),
            Padded("Fatal Program Error.  Error # =  " + std::to_string(code)));
  for (int blank = row + 1; blank <= row + 3; ++blank)
    EXPECT_EQ(result.LocalScreen.Row(blank), Padded(""));
  EXPECT_EQ(result.LocalScreen.Row(row + 4), Padded(explanation));
  EXPECT_EQ(result.LocalScreen.Row(row + 5), Padded(""));
  // A fatal error skips the closing lines that an ordinary end shows.
  EXPECT_FALSE(result.LocalScreen.Contains("Returning You To"));
}

constexpr const char* kPastEnd =
    "The door is attempting to read past the end of a file.  Check configuration.";

// Each failure happens during start-up, before any menu. Forty lines are enough for the first read
// but not for loading all 52, hence error 62. The two numbers go past 32767 and give error 6,
// which has no explanation line. The exit code is 0 in all cases.
TEST(FatalReport, FortyLineDropFileAndOverflowingSettingAsTheSysopSeesThem) {
  struct Case {
    const char* name;
    // Changes the rig's files or settings before the run; everything else keeps its default.
    std::function<void(rig::DoorRig&)> setUp;
    int code;
    std::string explanation;
  } cases[] = {
      {"a DOOR.SYS of 40 lines is read past its end", [](rig::DoorRig& r) { r.DropLineCount = 40; },
       62, kPastEnd},
      {"a TIMEBANK beyond 16 bits overflows",
       [](rig::DoorRig& r) { r.Config[6] = "TIMEBANK = 99999"; }, 6, ""},
      {"a MinutesAtEntry beyond 16 bits overflows", [](rig::DoorRig& r) { r.Drop[19] = "32768"; },
       6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::DoorRig rig;
    c.setUp(rig);
    const rig::Result result = rig.Run();
    EXPECT_EQ(result.ExitCode, 0);
    ExpectReport(result, c.code, c.explanation);
    // Five seconds to read it, and nothing waits for a key.
    EXPECT_GE(ElapsedMs(rig), 5000);
    EXPECT_LT(ElapsedMs(rig), 6000);
  }
}

TEST(FatalReport, ReachesARemoteCallerWithoutColours) {
  rig::DoorRig rig;
  rig.Remote(true).DropLineCount = 40;
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  // The port is open from start-up step 8 on: after its clear screen the caller gets the report
  // and nothing else.
  EXPECT_EQ(result.CallerBytes, std::string("\x1b[2J") +
                                    "\r\n\r\nFatal Program Error.  Error # =  62\r\n\r\n" +
                                    "\r\n\r\n" + kPastEnd + "\r\n\r\n");
}

// A DoorError keeps its own code and explanation. A standard exception, and even a thrown int, end
// as code 51 with an empty explanation line, so no exception gets out of the door without a
// report.
TEST(FatalReport, AnythingThrownAtAWaitEndsInTheReport) {
  struct Case {
    const char* name;
    std::function<void()> failure;
    int code;
    std::string explanation;
  } cases[] = {
      {"a file error", [] { throw DoorError{70}; }, 70,
       "Permission denied error.  A network conflict?"},
      {"a failure of the machine", [] { throw std::runtime_error("thread"); }, 51, ""},
      {"something that is no exception class", [] { throw 42; }, 51, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::DoorRig rig;
    auto failure = c.failure;
    // Thrown from a scripted step, that is while the door waits for input, so it has to pass up
    // through the door's own code to the report.
    rig.Do([failure](Door&) { failure(); });
    const rig::Result result = rig.Run();
    EXPECT_EQ(result.ExitCode, 0);
    ExpectReport(result, c.code, c.explanation);
  }
}

TEST(ConfigFileMissing, OneMessageOnTheLocalScreenFiveSecondsAndExitZero) {
  struct Case {
    const char* name;
    std::string tail;
    // True when the message quotes the path. The tail is then placed under the rig's own folder,
    // so that the file is certain not to exist.
    bool namesThePath;
  } cases[] = {
      {"an empty command tail", "", false},
      {"blanks only", "   ", false},
      {"a file that is not there", "/nowhere/keepwell.cfg", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::DoorRig rig;
    // A remote caller on purpose: the empty CallerBytes at the end then shows that the message is
    // kept local even though somebody is connected.
    rig.Remote(true);
    std::string tail = c.tail;
    if (c.namesThePath) tail = rig.Root + tail;
    rig.CommandTail = tail;
    const rig::Result result = rig.Run();
    EXPECT_EQ(result.ExitCode, 0);
    // The path appears in capitals whatever case it was typed in, so the expected text goes
    // through Upper.
    const std::string message = c.namesThePath ? "Could Not Read " + Upper(tail) + " Config File"
                                               : "Config File MUST Be On The Command Line!";
    EXPECT_EQ(result.LocalScreen.Row(3), Padded(message)) << result.LocalScreen.Text();
    EXPECT_EQ(result.LocalScreen.Row(1), Padded(""));
    EXPECT_EQ(result.LocalScreen.Row(2), Padded(""));
    for (int row = 4; row <= 25; ++row) EXPECT_EQ(result.LocalScreen.Row(row), Padded("")) << row;
    // The message without a line end leaves the cursor behind it.
    const int16_t cursorColumn = c.namesThePath ? static_cast<int16_t>(message.size()) : 0;
    const int16_t cursorRow = c.namesThePath ? 2 : 4;
    EXPECT_EQ(result.LocalScreen.Cells.CursorRow(), cursorRow);
    EXPECT_EQ(result.LocalScreen.Cells.CursorCol(), cursorColumn);
    // Exactly five seconds, so nothing before or after the message may move the clock.
    EXPECT_EQ(ElapsedMs(rig), 5000);
    EXPECT_EQ(result.CallerBytes, "");
  }
}

TEST(DropFileMissing, CouldNotReadThenTheClosingLinesOnTheLocalScreenOnly) {
  rig::DoorRig rig;
  rig.Remote(true);
  // Points the door at a BBS folder that does not exist, while the configuration file itself can
  // be read. The failure is therefore the missing DOOR.SYS and not a missing configuration.
  rig.Config[1] = rig.Root + "/NOWHERE";
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  const rig::Screen& screen = result.LocalScreen;
  EXPECT_EQ(screen.Row(3), Padded("Could Not Read DOOR.SYS")) << screen.Text();
  EXPECT_EQ(screen.Row(4), Padded(""));
  EXPECT_EQ(screen.Row(5), Padded(""));
  EXPECT_EQ(screen.Row(6), Padded("This Door Is Another Fine Production Of Quillhaven."));
  EXPECT_EQ(screen.Row(7), Padded(""));
  EXPECT_EQ(screen.Row(8), Padded("Returning You To Demo BBS."));
  EXPECT_EQ(screen.Attr(8, 1), kGrey);
  EXPECT_EQ(result.CallerBytes, "");
  // The closing lines stay up for at least a second before the door ends.
  EXPECT_GE(ElapsedMs(rig), 1000);
}

// The rows from the end message on: the message, two empty rows, the production line, an empty
// row, the return line.
void ExpectEndAndClosingLines(const rig::Screen& screen, const std::string& message,
                              uint8_t colour) {
  const int row = RowOf(screen, message);
  ASSERT_GT(row, 0) << screen.Text();
  // The return line is five rows below the message and must still be above the status line.
  ASSERT_LE(row + 5, 23) << screen.Text();
  EXPECT_EQ(screen.Row(row), Padded(message));
  // Compares every letter's colour, not just the first. ASSERT ends the loop at the first wrong
  // column instead of reporting each one.
  for (int col = 1; col <= static_cast<int>(message.size()); ++col) {
    ASSERT_EQ(screen.Attr(row, col), colour) << col;
  }
  EXPECT_EQ(screen.Row(row + 1), Padded(""));
  EXPECT_EQ(screen.Row(row + 2), Padded(""));
  EXPECT_EQ(screen.Row(row + 3), Padded("This Door Is Another Fine Production Of Quillhaven."));
  EXPECT_EQ(screen.Attr(row + 3, 1), kGrey);
  EXPECT_EQ(screen.Row(row + 4), Padded(""));
  EXPECT_EQ(screen.Row(row + 5), Padded("Returning You To Demo BBS."));
  EXPECT_EQ(screen.Attr(row + 5, 1), kGrey);
}

// No keys are scripted, so the clock runs on at the menu until one of the limits is met. With 1
// minute the time runs out before the four minutes of silence; with 60 the silence comes first.
// Each limit is run with and without ANSI, because the red is for ANSI callers.
TEST(ForcedEnd, ExpiryAndInactivityInTheirColoursThenTheClosingLines) {
  struct Case {
    const char* name;
    const char* graphics;
    const char* minutes;
    const char* message;
    uint8_t colour;
  } cases[] = {
      {"time used up, ANSI", "GR", "1", "Your Time Has Expired...", kBrightRed},
      {"time used up, plain", "NG", "1", "Your Time Has Expired...", kGrey},
      {"no key for four minutes, ANSI", "GR", "60", "No Response In 4 Minutes!", kBrightRed},
      {"no key for four minutes, plain", "NG", "60", "No Response In 4 Minutes!", kGrey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::DoorRig rig;  // a local login waiting at the menu prompt
    rig.Drop[20] = c.graphics;
    rig.Drop[19] = c.minutes;
    const rig::Result result = rig.Run();
    EXPECT_EQ(result.ExitCode, 0);
    ExpectEndAndClosingLines(result.LocalScreen, c.message, c.colour);
    // The inactivity bell rings on the caller's terminal only.
    EXPECT_EQ(result.LocalBells, 0);
  }
}

// The two endings differ in the message and in one byte: the bell, which follows the inactivity
// message's line end and comes before the colour is reset. Only the tail of the output is
// compared, since the menu was sent ahead of it.
TEST(ForcedEnd, TheCallerGetsTheSameBytesWithTheBellAfterTheLineEnd) {
  struct Case {
    const char* name;
    const char* minutes;
    std::string bytes;
  } cases[] = {
      {"time used up", "1",
       "\x1b[0;1;31m\r\n\r\nYour Time Has Expired...\r\n\x1b[0;37m"
       "\x1b[0;37m\r\n\r\nThis Door Is Another Fine Production Of Quillhaven.\r\n"
       "\r\nReturning You To Demo BBS.\r\n\r\n"},
      {"no key for four minutes", "60",
       "\x1b[0;1;31m\r\n\r\nNo Response In 4 Minutes!\r\n\x07\x1b[0;37m"
       "\x1b[0;37m\r\n\r\nThis Door Is Another Fine Production Of Quillhaven.\r\n"
       "\r\nReturning You To Demo BBS.\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::DoorRig rig;
    rig.Remote(true).Drop[19] = c.minutes;
    const rig::Result result = rig.Run();
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_TRUE(EndsWith(result.CallerBytes, c.bytes)) << result.CallerScreen.Text();
  }
}

TEST(LogOff, ALocalLoginShowsNothingAndEndsWithSixtyTwoAtOnce) {
  rig::DoorRig rig;
  int64_t msAtGoodbye = 0;
  // The step notes the time when the door first waits, and G is typed after that. The difference
  // checked at the end is thus the log-off alone, without any pause from the start-up.
  rig.Do([&](Door&) { msAtGoodbye = rig.Clock.NowMs(); }).Keys("G\r");
  const rig::Result result = rig.Run();
  // This 62 is the exit code of the process. It is not the error number 62 of the fatal report,
  // after which the door exits with 0.
  EXPECT_EQ(result.ExitCode, 62);
  EXPECT_FALSE(result.LocalScreen.Contains("Thanks For Calling")) << result.LocalScreen.Text();
  EXPECT_FALSE(result.LocalScreen.Contains("Time Online"));
  EXPECT_FALSE(result.LocalScreen.Contains("Returning You To"));
  EXPECT_LT(rig.Clock.NowMs() - msAtGoodbye, 1000);
}

// GAPBBS.CNF must always be there, but EVENTS.DAT is demanded only when the events flag is a
// capital Y. With a lower-case y the same missing file is no obstacle and the menu appears.
TEST(StartUpRefusal, HostFileMessagesAtRowElevenThenAKeyAndBackToTheBbs) {
  struct Case {
    const char* name;
    char eventsFlag;
    const char* missing;
    std::string message;  // empty: no refusal
  } cases[] = {
      {"GAPBBS.CNF missing", 'N', "BBS/GAPBBS.CNF", "Keepwell Cannot Read GAPBBS.CNF File..."},
      {"EVENTS.DAT missing with events on", 'Y', "BBS/EVENTS.DAT",
       "Keepwell Cannot Read EVENTS.DAT File..."},
      {"EVENTS.DAT missing with a lower-case y", 'y', "BBS/EVENTS.DAT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::DoorRig rig;
    rig.Remote(true);
    // The flag is the last of 952 bytes, so its index is 951. The rest can be blanks, because a
    // correct flag is all these cases need.
    std::string cnf(952, ' ');
    cnf[951] = c.eventsFlag;
    rig.Write("BBS/GAPBBS.CNF", cnf);
    // Comes after the write, because in the first case it removes the very file that was just
    // written.
    rig.Remove(c.missing);
    // The local screen as the door waits for the key (the closing lines scroll it afterwards).
    std::string row11;
    uint8_t colour = 0;
    // Runs as the door waits for the key, while the message is still in place. Indexes 10 and 21
    // are row 11 and column 22, the first letter behind the 21 blanks.
    rig.Do([&](Door& door) {
      row11 = door.Pc.video.RowText(10);
      colour = door.Pc.video.At(10, 21).Attr;
    });
    // With a refusal any key will do, so x is sent. Without one the door stands at its menu and
    // needs Q to end.
    rig.Caller(c.message.empty() ? "Q\r" : "x");
    const rig::Result result = rig.Run();
    EXPECT_EQ(result.ExitCode, 0);
    if (c.message.empty()) {
      EXPECT_TRUE(result.CallerScreen.Contains("Keepwell Command [?] = Help : "));
      continue;
    }
    const std::string line = std::string(21, ' ') + c.message;
    EXPECT_EQ(row11, Padded(line)) << result.LocalScreen.Text();
    EXPECT_EQ(colour, kBrightMagenta);
    // After the key the prompt is wiped: "Press [Any Key] To Continue " is 28 characters long, so
    // the cursor goes 28 columns left and the line is cleared from there. The closing lines must
    // follow directly, which shows that no menu came between.
    EXPECT_NE(
        result.CallerBytes.find("\x1b[2J\x1b[11;1H\x1b[0;1;35m" + line +
                                "\r\n\x1b[22;1H"
                                "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m "
                                "\x1b[28D\x1b[K\x1b[0;37m\x1b[0;37m\r\n\r\nThis Door"),
        std::string::npos);
    EXPECT_FALSE(result.CallerScreen.Contains("Keepwell Command"));
  }
}

// B, F and T are looked up in CONFIG and H, L and V in GAMES. A letter missing from its own list
// is treated like an unknown one, even if it stands in the other list. The two cases at the end
// show that case and position in the list do not matter.
TEST(MainMenu, ALetterWhoseSwitchIsAbsentRedrawsTheMenuAtOnce) {
  struct Case {
    const char* name;
    const char* config;
    const char* games;
    const char* typed;
    bool redrawsAtOnce;
  } cases[] = {
      {"B without B in CONFIG", "CONFIG = X", "GAMES = X", "B", true},
      {"F without F in CONFIG", "CONFIG = X", "GAMES = X", "F", true},
      {"T without T in CONFIG", "CONFIG = X", "GAMES = X", "T", true},
      {"H without H in GAMES", "CONFIG = X", "GAMES = X", "H", true},
      {"L without L in GAMES", "CONFIG = X", "GAMES = X", "L", true},
      {"V without V in GAMES", "CONFIG = X", "GAMES = X", "V", true},
      {"a game letter in CONFIG is no game", "CONFIG = HLV", "GAMES = X", "H", true},
      {"a vault letter in GAMES is no vault", "CONFIG = X", "GAMES = TFB", "T", true},
      {"an unlisted letter", "CONFIG = TFB", "GAMES = HLV", "Z", true},
      {"Enter alone", "CONFIG = TFB", "GAMES = HLV", "", true},
      {"a lower-case t reaches the Time Vault", "CONFIG = T", "GAMES = X", "t", false},
      {"H anywhere in GAMES reaches the dice", "CONFIG = X", "GAMES = XXH", "h", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::DoorRig rig;
    rig.Remote(false);
    rig.Config[3] = c.config;
    rig.Config[4] = c.games;
    // The lone Enter answers whatever waits after the tested letter, and Q then ends the door.
    // Where the menu was simply redrawn, the Enter draws it one more time.
    rig.Caller(std::string(c.typed) + "\r").Caller("\r").Caller("Q\r");
    const rig::Result result = rig.Run();
    EXPECT_EQ(result.ExitCode, 0);
    // The first menu screen, from its clear screen (a form feed for a plain caller) to the prompt.
    const std::string prompt = "[?] = Help : ";
    const std::string& bytes = result.CallerBytes;
    const size_t promptAt = bytes.find(prompt);
    ASSERT_NE(promptAt, std::string::npos) << bytes;
    // Searches backwards from the first prompt, so it finds the form feed that began this menu and
    // not an earlier one from the start-up.
    const size_t clearAt = bytes.rfind('\x0c', promptAt);
    ASSERT_NE(clearAt, std::string::npos);
    const std::string menu = bytes.substr(clearAt, promptAt + prompt.size() - clearAt);
    std::string echo = c.typed;
    // The door echoes the letter as a capital, so a typed t is expected as T. For Enter alone the
    // echo is empty and just the line end follows the prompt.
    if (!echo.empty() && echo[0] >= 'a') echo[0] = static_cast<char>(echo[0] - 32);
    EXPECT_EQ(bytes.compare(promptAt + prompt.size(), echo.size() + 2, echo + "\r\n"), 0);
    // Looks for the echo, its line end and then the same menu byte for byte. An error message or
    // another screen in between would break the match, which is what "at once" means here.
    const bool redrawn = bytes.find(prompt + echo + "\r\n" + menu) != std::string::npos;
    EXPECT_EQ(redrawn, c.redrawsAtOnce) << bytes;
  }
}

}  // namespace
