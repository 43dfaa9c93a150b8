// What the door sends reaches the caller before it waits: also before the longest wait of all,
// the sysop's DOS shell (F5), which may last minutes while the caller is told to wait.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/doorprocess.h"

namespace e2e {
namespace {

constexpr std::string_view kMenuPrompt = "= Help : \x1b[0;1;37m";

TEST(LineFlush, TheCallerReadsThatTheSysopIsInTheShellWhileHeIs) {
  Scratch dir;
  const DoorBbs bbs = MakeDemoCallerBbs(dir.Path() + "/bbs");
  // The sysop's shell: it says that it runs, waits, and says that it ended.
  const std::string shell = dir.Path() + "/shell";
  WriteBytes(shell, "#!/bin/sh\ntouch " + dir.Path() + "/started\nsleep 2\ntouch " + dir.Path() +
                        "/ended\n");
  ::chmod(shell.c_str(), 0755);
  const ScopedVariable shellVariable("SHELL", shell);
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::SocketPairAndSysop);
  const size_t mark = door.WaitFor(kMenuPrompt);
  ASSERT_NE(mark, std::string::npos);

  ASSERT_TRUE(door.SendSysop("\x1b[15~"));  // F5
  for (int i = 0; i < 500 && !FileExists(dir.Path() + "/started"); ++i) door.Pump(10);
  ASSERT_TRUE(FileExists(dir.Path() + "/started")) << "the shell did not start";
  // While the shell still runs, the caller has the message.
  EXPECT_NE(door.WaitFor("SysOp Has Exited To DOS, Please Wait...", mark, 1000), std::string::npos);
  EXPECT_FALSE(FileExists(dir.Path() + "/ended"));

  // After the shell the door goes on, and Q takes the caller back.
  for (int i = 0; i < 500 && !FileExists(dir.Path() + "/ended"); ++i) door.Pump(10);
  ASSERT_NE(door.WaitFor(kMenuPrompt, mark, 5000), std::string::npos);
  door.Send("Q\r");
  EXPECT_EQ(door.Wait(), 0);
}

}  // namespace
}  // namespace e2e
