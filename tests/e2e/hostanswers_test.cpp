// The stand-in host's answers as a caller meets them in a real telnet client in a terminal:
// a one-key answer followed by Enter, a caller without ANSI whose terminal wants UTF-8, and a
// caller online across midnight.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "e2e/hostrig.h"
#include "e2e/tmux.h"

namespace {

using namespace std::chrono_literals;

using e2e::TempBbs;

std::string Telnet(const e2e::Host& host) {
  return "telnet 127.0.0.1 " + std::to_string(host.Port());
}

// telnet in a terminal that reports no cursor position: the host asks the caller.
std::string SilentTelnet(const e2e::Host& host) {
  return e2e::WithoutCursorReports(Telnet(host));
}

using e2e::EnterAfter;

TEST(TelnetAnswers, EnterAfterAOneKeyAnswerIsPartOfTheAnswer) {
  if (!e2e::Have("tmux") || !e2e::Have("telnet")) GTEST_SKIP() << "tmux or telnet is missing";
  TempBbs bbs;
  e2e::Host host(bbs.dir);
  ASSERT_NE(host.Port(), 0) << host.Log();
  e2e::TmuxSession terminal(SilentTelnet(host));
  ASSERT_EQ(e2e::LogInOnTerminal(terminal, "Yves Enter", 'y', 'y', EnterAfter::Yes), "")
      << terminal.Screen();
  EXPECT_TRUE(terminal.WaitFor("Does your terminal want UTF-8? (Y/n): Yes")) << terminal.Screen();
  terminal.Keys("k");
  ASSERT_TRUE(terminal.WaitFor("Command [?] = Help :")) << terminal.Screen();
  const std::string screen = terminal.Screen();
  // The door's title in the glyphs of code page 437.
  EXPECT_NE(screen.find("\u2588\u2588\u2588\u2588"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u2554\u2550\u2550\u2550\u2550\u2550"), std::string::npos) << screen;
  const auto users = e2e::ReadUsers(bbs.dir);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].Ansi, 'Y');
  EXPECT_EQ(users[1].Utf8, 'Y');
}

TEST(TelnetAnswers, ACallerWithoutAnsiWhoseTerminalWantsUtf8GetsFormFeedsAsFormFeeds) {
  if (!e2e::Have("tmux") || !e2e::Have("telnet")) GTEST_SKIP() << "tmux or telnet is missing";
  TempBbs bbs;
  e2e::Host host(bbs.dir);
  ASSERT_NE(host.Port(), 0) << host.Log();
  {
    e2e::TmuxSession terminal(SilentTelnet(host));
    ASSERT_EQ(e2e::LogInOnTerminal(terminal, "Nora Plain", 'n', 'y', EnterAfter::No), "")
        << terminal.Screen();
    terminal.Keys("k");
    ASSERT_TRUE(terminal.WaitFor("Command [?] = Help :")) << terminal.Screen();
    terminal.Keys("t");
    terminal.Special("Enter");
    ASSERT_TRUE(terminal.WaitFor("Deposit Or Withdraw?")) << terminal.Screen();
    const std::string screen = terminal.Screen();
    EXPECT_EQ(screen.find("\u2640"), std::string::npos) << screen;  // the glyph of FF
  }
  ASSERT_TRUE(host.WaitForLog("node 1: free")) << host.Log();
  // On the line: the door's plain clear screen as the byte it is.
  e2e::Caller caller(host.Port());
  ASSERT_TRUE(caller.Expect("What is your name? "));
  caller.Send("Nora Plain\r");
  ASSERT_TRUE(caller.Expect("Do you want ANSI colour? (y/N): "));
  caller.Send("n");
  ASSERT_TRUE(caller.Expect("Does your terminal want UTF-8? (Y/n): "));
  caller.Send("y");
  ASSERT_TRUE(caller.Expect("Command: "));
  caller.Send("k");
  ASSERT_TRUE(caller.Expect("Command [?] = Help : ")) << caller.Unmatched();
  const std::string& got = caller.Received();
  EXPECT_NE(got.find('\f'), std::string::npos);
  EXPECT_EQ(got.find("\u2640"), std::string::npos);
}

// The host's clock starts 8 seconds before midnight, and is moved past it once the caller is at
// the host's menu; the caller has used most of the day's minutes and downloads.
TEST(TelnetAnswers, ACallerOnlineAtMidnightGetsTheNewDaysTotals) {
  if (!e2e::Have("tmux") || !e2e::Have("telnet")) GTEST_SKIP() << "tmux or telnet is missing";
  TempBbs bbs;
  {
    e2e::Host first(bbs.dir);  // makes the BBS
    ASSERT_TRUE(first.Stop());
  }
  bbs::HostUser user;
  user.Name = "Max Midnight";
  user.MinutesLeftToday = 17;
  user.FilesToday = 3;
  user.BytesToday = 300000;
  user.LastCallStamp = 20260314;
  user.TimesOn = 9;
  e2e::AddUser(bbs.dir, user);

  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 2;
  start.tm_mday = 14;
  start.tm_hour = 23;
  start.tm_min = 59;
  start.tm_sec = 52;
  e2e::SteeredClock clock(::timegm(&start));
  e2e::Host host(bbs.dir, {}, clock, {"TZ=UTC"});
  ASSERT_NE(host.Port(), 0) << host.Log();
  e2e::TmuxSession terminal(Telnet(host));
  ASSERT_EQ(e2e::LogInOnTerminal(terminal, "Max Midnight", "Your terminal: ANSI colour, UTF-8."),
            "")
      << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("Time left today  : 17 minutes")) << terminal.Screen();
  ASSERT_NE(terminal.Screen().find("Downloads today  : 3 files, 300 KB"), std::string::npos)
      << "the caller logged in after midnight\n"
      << terminal.Screen();
  clock.Advance(8s);
  ASSERT_TRUE(terminal.WaitFor("A new day: your time and downloads start afresh.", 20s))
      << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("Time left today  : 60 minutes")) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("Downloads today  : 0 files, 0 KB"), std::string::npos)
      << terminal.Screen();
  EXPECT_TRUE(host.WaitForLog("2026-03-15 00:00:0")) << host.Log();
  EXPECT_TRUE(host.WaitForLog("node 1: a new day for Max Midnight: 60 minutes left")) << host.Log();
  const auto after = e2e::ReadUsers(bbs.dir);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].LastCallStamp, 20260315);
  EXPECT_EQ(after[1].MinutesLeftToday, 60);
  EXPECT_EQ(after[1].FilesToday, 0);
  EXPECT_EQ(after[1].BytesToday, 0);
  EXPECT_EQ(after[1].TimesOn, 10);  // still the one call
}

}  // namespace
