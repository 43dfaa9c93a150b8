// The built program as a sysop starts it from a terminal: a local login on the demo BBS.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/tmux.h"

namespace {

// Members are initialised in the order they stand, so dir must stay ahead of bbs and exitFile,
// which are built from it. Each test declares its LocalDoor before its TmuxSession, so the session
// is destroyed first and the folder removed after it.
struct LocalDoor {
  std::string dir = e2e::TempDir();
  // As tools/demo writes it in a fresh checkout: in a folder whose parent is not there yet.
  std::string bbs = dir + "/demo/local";
  std::string config;
  std::string exitFile = dir + "/exit";

  LocalDoor() {
    // The demo program's output is taken as the configuration path; its line end has to go, or it
    // would split the command line built in Command().
    config = e2e::Shell(e2e::DemoProgram() + " " + bbs);
    while (!config.empty() && config.back() == '\n') config.pop_back();
  }
  ~LocalDoor() { e2e::Shell("rm -rf " + dir); }
  std::string Command() const {
    // The semicolon lets the status be written whatever it is: after && a code such as 62 would
    // never reach the file.
    return "cd " + bbs + "/DOOR && " + e2e::DoorProgram() + " " + config + "; echo $? > " +
           exitFile;
  }
  int ExitCode(std::chrono::seconds timeout = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The shell creates the file before echo fills it, so a read that finds no number is tried
    // again; -1 means none came in time.
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(exitFile);
      int code;
      if (in >> code) return code;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
};

TEST(LocalLogin, TheSysopReachesTheMenuAndQuitReturnsZero) {
  if (!e2e::Have("tmux")) GTEST_SKIP() << "tmux is not installed";
  LocalDoor door;
  e2e::TmuxSession terminal(door.Command());
  ASSERT_TRUE(terminal.WaitFor("Command [?] = Help :")) << terminal.Screen();
  const std::string screen = terminal.Screen();
  EXPECT_NE(screen.find("[T] Time Vault"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[Q] Quit To BBS"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Keepwell"), std::string::npos) << screen;
  terminal.Keys("q");
  terminal.Special("Enter");
  EXPECT_TRUE(terminal.WaitFor("Returning You To Keepwell Demo BBS.")) << terminal.Screen();
  EXPECT_EQ(door.ExitCode(), 0);
}

TEST(LocalLogin, GoodbyeEndsWithSixtyTwo) {
  if (!e2e::Have("tmux")) GTEST_SKIP() << "tmux is not installed";
  LocalDoor door;
  e2e::TmuxSession terminal(door.Command());
  ASSERT_TRUE(terminal.WaitFor("Command [?] = Help :")) << terminal.Screen();
  terminal.Keys("G");
  terminal.Special("Enter");
  EXPECT_EQ(door.ExitCode(), 62);
}

TEST(LocalLogin, F8SendsTheCallerBack) {
  if (!e2e::Have("tmux")) GTEST_SKIP() << "tmux is not installed";
  LocalDoor door;
  e2e::TmuxSession terminal(door.Command());
  ASSERT_TRUE(terminal.WaitFor("Command [?] = Help :")) << terminal.Screen();
  terminal.Special("F8");
  EXPECT_TRUE(terminal.WaitFor("Returning You To The BBS...")) << terminal.Screen();
  EXPECT_EQ(door.ExitCode(), 0);
}

}  // namespace

namespace {

TEST(LocalLogin, SigtermEndsTheDoorWithZero) {
  if (!e2e::Have("tmux")) GTEST_SKIP() << "tmux is not installed";
  LocalDoor door;
  e2e::TmuxSession terminal(door.Command());
  ASSERT_TRUE(terminal.WaitFor("Command [?] = Help :")) << terminal.Screen();
  // Only a keepwell process with this test's folder in its command line gets the signal. The shell
  // around it lives on to record the code, which would be 143 (128 + 15) if the signal itself had
  // killed the door.
  e2e::Shell("for p in $(pgrep -x keepwell); do grep -q " + door.dir +
             " /proc/$p/cmdline && kill -TERM $p; done");
  EXPECT_EQ(door.ExitCode(), 0);
}

}  // namespace
