// The door on a serial line: a real serial terminal program (minicom) on one end of a pty pair
// made by socat, the host's serial node on the other, and the door run with that tty as its
// line.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "e2e/hostrig.h"
#include "e2e/tmux.h"

namespace {

using namespace std::chrono_literals;

struct SerialBbs {
  std::string root = e2e::TempDir();
  std::string caller = root + "/caller";  // minicom's end
  std::string line = root + "/line";      // the BBS's serial port
  ~SerialBbs() { e2e::Shell("rm -rf " + root); }
};

std::string PathOf(const std::string& program) {
  std::string path = e2e::Shell("command -v " + program);
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

bool BothEndsExist(const SerialBbs& bbs) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::access(bbs.caller.c_str(), F_OK) == 0 && ::access(bbs.line.c_str(), F_OK) == 0) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Ends minicom when the test ends.
struct MinicomEnd {
  std::string PidFile;
  ~MinicomEnd() {
    const auto lines = e2e::FileLines(PidFile);
    if (lines.empty()) return;
    const pid_t pid = std::stoi(lines[0]);
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    ::kill(pid, SIGKILL);
  }
};

// A serial line with minicom on its other end, at the host's name prompt: a serial caller
// makes the call with a key, as a modem line would ring.
class SerialCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::Have("tmux") || !e2e::Have("socat") || !e2e::Have("minicom")) {
      GTEST_SKIP() << "tmux, socat or minicom is missing";
    }
    socat_ = std::make_unique<e2e::Child>(
        std::vector<std::string>{PathOf("socat"), "pty,raw,echo=0,link=" + bbs.caller,
                                 "pty,raw,echo=0,link=" + bbs.line},
        bbs.root + "/socat.log");
    ASSERT_TRUE(BothEndsExist(bbs)) << e2e::Shell("cat " + bbs.root + "/socat.log");
    host_ =
        std::make_unique<e2e::Host>(bbs.root + "/bbs", std::vector<std::string>{"--tty", bbs.line});
    ASSERT_TRUE(host_->WaitForLog("node 1: waiting for a call on " + bbs.line)) << host_->Log();
    // minicom keeps its bottom row for its status line. It outlives its terminal for a while
    // when the terminal goes, so it is ended by its process id.
    const std::string pidFile = bbs.root + "/minicom.pid";
    terminal_ = std::make_unique<e2e::TmuxSession>(
        "echo $$ > " + pidFile + "; " + Locale() + "exec minicom -D " + bbs.caller + " -b 38400 -o",
        80, 26);
    minicomEnd_ = std::make_unique<MinicomEnd>();
    minicomEnd_->PidFile = pidFile;
    ASSERT_TRUE(terminal_->WaitFor("CTRL-A Z for help")) << terminal_->Screen();
    terminal_->Special("Enter");
    ASSERT_TRUE(terminal_->WaitFor("What is your name?")) << terminal_->Screen() << host_->Log();
  }

  // The terminal's locale: minicom shows UTF-8 in a UTF-8 locale, each byte as a character in
  // the C locale.
  virtual std::string Locale() const { return ""; }

  e2e::Host& Host() { return *host_; }
  e2e::TmuxSession& Terminal() { return *terminal_; }

  SerialBbs bbs;

 private:
  std::unique_ptr<e2e::Child> socat_;
  std::unique_ptr<e2e::Host> host_;
  std::unique_ptr<e2e::TmuxSession> terminal_;
  std::unique_ptr<MinicomEnd> minicomEnd_;
};

class EightBitSerialCaller : public SerialCaller {
  std::string Locale() const override { return "LC_ALL=C "; }
};

TEST_F(EightBitSerialCaller, MinicomBanksMinutesThroughTheDoorOnASerialTty) {
  e2e::Host& host = Host();
  e2e::TmuxSession& terminal = Terminal();
  // A serial caller's terminal is found out as a telnet caller's is; one that does not show
  // UTF-8 gets the serial line itself in the door.
  ASSERT_EQ(e2e::LogInOnTerminal(terminal, "Mia Minicom",
                                 "Your terminal: ANSI colour, the PC's own characters."),
            "")
      << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("Time left today  : 60 minutes")) << terminal.Screen();
  terminal.Keys("k");

  ASSERT_TRUE(terminal.WaitFor("Command [?] = Help :")) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("[T] Time Vault"), std::string::npos) << terminal.Screen();
  ASSERT_EQ(e2e::BankMinutes(terminal, 12, "Maximum Deposit Is 55 Minutes"), "")
      << terminal.Screen();
  terminal.Keys("q");
  terminal.Special("Enter");
  ASSERT_TRUE(terminal.WaitFor("Time left today  : 48 minutes")) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("Returning You To Keepwell Demo BBS."), std::string::npos)
      << terminal.Screen();
  EXPECT_TRUE(host.WaitForLog("node 1: door ended with exit code 0, time credit -12"))
      << host.Log();

  const auto drop = e2e::FileLines(bbs.root + "/bbs/NODE1/DOOR.SYS");
  ASSERT_EQ(drop.size(), 52u);
  EXPECT_EQ(drop[0], "COM1:");
  EXPECT_EQ(drop[1], "38400");
  EXPECT_EQ(drop[10], bbs.line);  // calling from: the serial line
  EXPECT_EQ(drop[41], "-12");

  // Goodbye at the host ends the call; the next key on the line is a new call.
  terminal.Keys("g");
  ASSERT_TRUE(terminal.WaitFor("Goodbye.")) << terminal.Screen();
  ASSERT_TRUE(host.WaitForLog("node 1: free")) << host.Log();
  const auto users = e2e::ReadUsers(bbs.root + "/bbs");
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].MinutesLeftToday, 48);
  const size_t mark = host.Log().size();
  terminal.Special("Enter");
  EXPECT_TRUE(host.WaitForLog("node 1: call on " + bbs.line, 5s, mark)) << host.Log();
}

}  // namespace

namespace {

// A serial caller whose terminal wants UTF-8 gets the door through the host, which translates
// the door's code page 437 as it does for a telnet caller.
TEST_F(SerialCaller, ATerminalThatWantsUtf8GetsTheDoorsGlyphs) {
  e2e::Host& host = Host();
  e2e::TmuxSession& terminal = Terminal();
  ASSERT_EQ(e2e::LogInOnTerminal(terminal, "Ulla Utf", "Your terminal: ANSI colour, UTF-8."), "")
      << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("Time left today  : 60 minutes")) << terminal.Screen();
  terminal.Keys("k");
  ASSERT_TRUE(terminal.WaitFor("Command [?] = Help :")) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("\u2588\u2588\u2588\u2588"), std::string::npos)
      << terminal.Screen();
  ASSERT_EQ(e2e::BankMinutes(terminal, 7, "Maximum Deposit Is 55 Minutes"), "")
      << terminal.Screen();
  terminal.Keys("q");
  terminal.Special("Enter");
  ASSERT_TRUE(terminal.WaitFor("Time left today  : 53 minutes")) << terminal.Screen();
  EXPECT_TRUE(host.WaitForLog("node 1: door ended with exit code 0, time credit -7")) << host.Log();
  terminal.Keys("g");
  ASSERT_TRUE(terminal.WaitFor("Goodbye.")) << terminal.Screen();
  ASSERT_TRUE(host.WaitForLog("node 1: free")) << host.Log();
  const auto users = e2e::ReadUsers(bbs.root + "/bbs");
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].MinutesLeftToday, 53);
  EXPECT_EQ(users[1].Utf8, 'Y');
}

}  // namespace
