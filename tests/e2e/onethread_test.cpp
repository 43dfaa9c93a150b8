// The built door runs on one thread from its start to its end: through a call with the sysop's
// shell, a chat, a game of High/Low Dice and a Time Vault deposit, its /proc/PID/task never
// holds more than the one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "e2e/doorprocess.h"

namespace e2e {
namespace {

constexpr std::string_view kMenuPrompt = "= Help : \x1b[0;1;37m";
constexpr std::string_view kAnswer = " : \x1b[0;1;37m";

// The threads of a process; 0 once it is gone.
int Threads(pid_t pid) {
  int count = 0;
  if (DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

// The door's call, its threads counted every few milliseconds while it runs.
class CountedCall {
 public:
  CountedCall(DoorProcess& door) : door_(door) {}
  int MostThreads() const { return most_; }
  // Reads what comes for `ms`, counting.
  void Pump(int ms) {
    for (int i = 0; i < ms / 5; ++i) {
      door_.Pump(5);
      Count();
    }
  }
  // Waits for `text` after `mark` and moves the mark past it; false when it did not come.
  bool WaitFor(std::string_view text, size_t& mark) {
    for (int i = 0; i < 2000; ++i) {
      const size_t at = door_.Received().find(text, mark);
      if (at != std::string::npos) {
        mark = at + text.size();
        return true;
      }
      Pump(5);
    }
    return false;
  }
  // Waits for `prompt` and its input field, then answers.
  bool Answer(size_t& mark, std::string_view prompt, std::string_view answer) {
    if (!WaitFor(prompt, mark) || !WaitFor(kAnswer, mark)) return false;
    return door_.Send(answer);
  }
  void Count() { most_ = std::max(most_, Threads(door_.Pid())); }

 private:
  DoorProcess& door_;
  int most_ = 0;
};

TEST(OneThread, ThroughAShellAChatADiceGameAndADeposit) {
  Scratch dir;
  const DoorBbs bbs = MakeDemoCallerBbs(dir.Path() + "/bbs");
  // The sysop's shell counts the door's threads while it runs, the caller typing meanwhile.
  const std::string shell = dir.Path() + "/shell";
  const std::string inShell = dir.Path() + "/threads-in-shell";
  WriteBytes(shell, "#!/bin/sh\nsleep 0.2\nls /proc/$PPID/task | wc -l > " + inShell + ".new\nmv " +
                        inShell + ".new " + inShell + "\nsleep 0.2\n");
  ::chmod(shell.c_str(), 0755);
  const ScopedVariable shellVariable("SHELL", shell);
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::SocketPairAndSysop);
  CountedCall call(door);
  size_t mark = 0;
  ASSERT_TRUE(call.WaitFor(kMenuPrompt, mark)) << "no main menu";

  // The shell (F5), with a key from the caller while it runs.
  ASSERT_TRUE(door.SendSysop("\x1b[15~"));
  ASSERT_TRUE(call.WaitFor("SysOp Has Exited To DOS", mark));
  door.Send("x");
  for (int i = 0; i < 400 && !FileExists(inShell); ++i) call.Pump(5);
  ASSERT_TRUE(FileExists(inShell)) << "the shell did not run";
  EXPECT_EQ(std::stoi(ReadBytes(inShell)), 1) << "threads of the door while its shell ran";
  ASSERT_TRUE(call.WaitFor(kMenuPrompt, mark)) << "no menu after the shell";

  // A chat (F10): the sysop and the caller type, Escape ends it.
  ASSERT_TRUE(door.SendSysop("\x1b[21~"));
  ASSERT_TRUE(call.WaitFor("Hi, This is", mark));
  door.SendSysop("hello");
  ASSERT_TRUE(call.WaitFor("hello", mark));
  door.Send("hi there");
  ASSERT_TRUE(call.WaitFor("hi there", mark));
  door.SendSysop("\x1b");
  ASSERT_TRUE(call.WaitFor(kMenuPrompt, mark)) << "no menu after the chat";

  // High/Low Dice: a bet of 5 on High, the dice rolled, then back to the menu.
  door.Send("H\r");
  ASSERT_TRUE(call.Answer(mark, "Enter Bet", "5\r"));
  ASSERT_TRUE(call.Answer(mark, "Betting", "H\r"));
  ASSERT_TRUE(call.WaitFor("You ", mark)) << "no outcome";
  ASSERT_TRUE(call.Answer(mark, "Enter Bet", "Q\r"));
  ASSERT_TRUE(call.WaitFor(kMenuPrompt, mark)) << "no menu after the game";

  // A deposit of 5 minutes into the Time Vault.
  door.Send("T\r");
  ASSERT_TRUE(call.Answer(mark, "Deposit Or Withdraw?", "D\r"));
  ASSERT_TRUE(call.Answer(mark, "Deposit Minutes", "5\r"));
  ASSERT_TRUE(call.WaitFor("Deposited", mark));
  call.Pump(50);
  call.Count();
  door.Send("\r");
  ASSERT_TRUE(call.Answer(mark, "Deposit Or Withdraw?", "\r"));
  ASSERT_TRUE(call.WaitFor(kMenuPrompt, mark));

  door.Send("Q\r");
  call.Count();
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(call.MostThreads(), 1);
}

}  // namespace
}  // namespace e2e
