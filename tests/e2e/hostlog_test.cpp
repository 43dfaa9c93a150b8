// The host's log as the sysop reads it: every line dated, the door's own notes among them with
// the node, and a standard error that takes nothing holding up no caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "e2e/hostrig.h"
#include "e2e/tmux.h"
#include "pc/uniquefd.h"

namespace {

using namespace std::chrono_literals;

using e2e::TempBbs;

TEST(HostLog, EveryLineStartsWithTheDateAndTimeTheDoorsWithTheNode) {
  TempBbs bbs;
  // The door cannot write its own log there and says so on its standard error.
  e2e::Host host(bbs.dir, {"--idle", "1"}, {"KEEPWELL_LOG=/nonexistent-folder/keepwell.log"});
  ASSERT_NE(host.Port(), 0) << host.Log();
  {
    e2e::Caller caller(host.Port());
    ASSERT_TRUE(e2e::LogIn(caller, "Lars Log"));
    caller.Send("k");
    ASSERT_TRUE(caller.Expect("Command [?] = Help : ")) << caller.Unmatched();
    caller.Send("q\r");
    ASSERT_TRUE(caller.Expect("Command: ")) << caller.Unmatched();
    EXPECT_TRUE(caller.HungUp());
  }
  ASSERT_TRUE(host.Stop());
  const auto lines = e2e::FileLines(bbs.dir + ".log");
  ASSERT_GE(lines.size(), 6u);
  const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d keepwell-host: .+)");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  }
  const std::regex doorsNote(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d keepwell-host: node 1: keepwell: cannot write the log )"
      R"(/nonexistent-folder/keepwell.log: .+)");
  const std::string log = host.Log();
  EXPECT_TRUE(std::regex_search(log, doorsNote)) << log;
  // The door's notes come before the host's line of the door's end.
  EXPECT_LT(log.find("node 1: keepwell: "), log.find("node 1: door ended")) << log;
}

// Reads what `fd` has until `text` has come; false after `timeout`.
bool ReadUntil(int fd, std::string& got, const std::string& text,
               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

TEST(HostLog, AStandardErrorNobodyReadsHoldsUpNoCaller) {
  TempBbs bbs;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const pc::UniqueFd readEnd(ends[0]);
  pc::UniqueFd writeEnd(ends[1]);
  // The smallest pipe the system gives: it is full after a few dozen lines.
  ::fcntl(writeEnd.Get(), F_SETPIPE_SZ, 4096);
  const std::string program = e2e::HostProgram();
  const std::string door = e2e::DoorProgram();
  const int errors = writeEnd.Get();
  e2e::Child child(
      [&] {
        ::dup2(errors, 2);
        const char* argv[] = {program.c_str(), "--dir", bbs.dir.c_str(), "--door", door.c_str(),
                              "--port",        "0",     "--nodes",       "2",      nullptr};
        ::execv(argv[0], const_cast<char**>(argv));
        return 127;
      },
      bbs.root + "/host.out");
  writeEnd.Reset();
  std::string log;
  ASSERT_TRUE(ReadUntil(readEnd.Get(), log, "BBS in ", 10s)) << log;
  std::smatch port;
  ASSERT_TRUE(std::regex_search(log, port, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)")));
  const int portNumber = std::stoi(port[1]);

  // From here on nobody reads the host's standard error: 400 calls come and go, more lines than
  // the pipe and the host's queue hold together.
  for (int i = 0; i < 400; ++i) {
    e2e::Caller passing(portNumber);
    ASSERT_TRUE(passing.Expect("What is your name? ", 5s)) << "call " << i;
  }
  e2e::Caller caller(portNumber);
  ASSERT_TRUE(e2e::LogIn(caller, "Stella Stalled")) << caller.Unmatched();
  caller.Send("k");
  ASSERT_TRUE(caller.Expect("Command [?] = Help : ")) << caller.Unmatched();
  caller.Send("q\r");
  ASSERT_TRUE(caller.Expect("Command: ")) << caller.Unmatched();

  // Once it is read again, the host says how many lines it could not keep.
  std::string later;
  EXPECT_TRUE(ReadUntil(readEnd.Get(), later, "lines of this log were dropped", 10s)) << later;
  EXPECT_TRUE(child.Stop());
}

}  // namespace
