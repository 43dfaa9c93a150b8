// The host's serial lines: a terminal that gives no cursor report is asked what it takes, and a
// line whose far end takes nothing while the host hangs it up holds up no other node.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "e2e/hostrig.h"
#include "e2e/tmux.h"
#include "pc/uniquefd.h"

namespace {

using namespace std::chrono_literals;

// A pty pair made by socat: the test's end at `caller`, the BBS's serial port at `line`.
struct SerialBbs {
  std::string root = e2e::TempDir();
  std::string caller = root + "/caller";  // the test's end
  std::string line = root + "/line";      // the BBS's serial port
  ~SerialBbs() { e2e::Shell("rm -rf " + root); }
};

e2e::Child PtyPair(const SerialBbs& bbs) {
  std::string socat = e2e::Shell("command -v socat");
  while (!socat.empty() && socat.back() == '\n') socat.pop_back();
  return e2e::Child({socat, "pty,raw,echo=0,link=" + bbs.caller, "pty,raw,echo=0,link=" + bbs.line},
                    bbs.root + "/socat.log");
}

bool Exists(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Reads the line until `text` has come; false after 5 seconds.
bool ReadUntil(int fd, std::string& got, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (got.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 50) <= 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

TEST(SerialLine, ATerminalThatGivesNoCursorReportIsAsked) {
  if (!e2e::Have("socat")) GTEST_SKIP() << "socat is missing";
  SerialBbs bbs;
  e2e::Child relay = PtyPair(bbs);
  ASSERT_TRUE(Exists(bbs.caller) && Exists(bbs.line));
  e2e::Host host(bbs.root + "/bbs", {"--tty", bbs.line});
  ASSERT_TRUE(host.WaitForLog("node 1: waiting for a call on " + bbs.line)) << host.Log();
  const pc::UniqueFd line(::open(bbs.caller.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  ASSERT_TRUE(line);
  ASSERT_EQ(::write(line.Get(), "\r", 1), 1);
  std::string got;
  ASSERT_TRUE(ReadUntil(line.Get(), got, "What is your name? ")) << got;
  // The host asked the terminal for its cursor before and after one UTF-8 character.
  EXPECT_EQ(got.find("\r\x1b[6n\xC3\xA9\x1b[6n"), 0u) << got;
  const std::string name = "Sven Serial\r";
  ASSERT_EQ(::write(line.Get(), name.data(), name.size()), static_cast<ssize_t>(name.size()));
  EXPECT_TRUE(ReadUntil(line.Get(), got, "Do you want ANSI colour? (Y/n): ")) << got;
  EXPECT_TRUE(host.WaitForLog("node 1: the terminal gave no cursor report: the caller is asked"))
      << host.Log();
}

TEST(SerialLine, AHangUpThatCannotBeDeliveredHoldsUpNoOtherNode) {
  if (!e2e::Have("socat")) GTEST_SKIP() << "socat is missing";
  SerialBbs bbs;
  e2e::Child relay = PtyPair(bbs);
  ASSERT_TRUE(Exists(bbs.caller) && Exists(bbs.line));
  e2e::Host host(bbs.root + "/bbs", {"--tty", bbs.line, "--port", "0", "--idle", "2"});
  ASSERT_NE(host.Port(), 0) << host.Log();
  ASSERT_TRUE(host.WaitForLog("node 1: waiting for a call on " + bbs.line)) << host.Log();

  // The serial caller rings, then sends Enter at the name prompt over and over and reads
  // nothing, until the line takes no more.
  const pc::UniqueFd line(::open(bbs.caller.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  ASSERT_TRUE(line);
  ASSERT_EQ(::write(line.Get(), "\r", 1), 1);
  ASSERT_TRUE(host.WaitForLog("node 1: call on " + bbs.line)) << host.Log();
  const size_t mark = host.Log().size();
  const std::string enters(4096, '\r');
  for (size_t sent = 0; sent < 1024 * 1024;) {
    pollfd out{line.Get(), POLLOUT, 0};
    if (::poll(&out, 1, 2000) <= 0) break;
    const ssize_t put = ::write(line.Get(), enters.data(), enters.size());
    if (put <= 0) break;
    sent += static_cast<size_t>(put);
  }

  // The idle limit hangs the call up; its last words cannot go.
  ASSERT_TRUE(host.WaitForLog("node 1: no key for 2 seconds", 20s, mark)) << host.Log();
  e2e::Caller caller(host.Port());
  ASSERT_TRUE(e2e::LogIn(caller, "Telly Meanwhile")) << caller.Unmatched() << host.Log();
  ASSERT_TRUE(host.WaitForLog("node 1: free", 20s, mark)) << host.Log();
  const std::string log = host.Log().substr(mark);
  EXPECT_LT(log.find("node 2: Telly Meanwhile logs in"), log.find("node 1: free")) << log;
}

}  // namespace
