// A serial line whose far end takes nothing while the host hangs it up: the host's last words
// wait on that line alone, and the other nodes are served meanwhile.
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

struct SerialBbs {
  std::string root = e2e::TempDir();
  std::string caller = root + "/caller";  // the test's end
  std::string line = root + "/line";      // the BBS's serial port
  ~SerialBbs() { e2e::Shell("rm -rf " + root); }
};

bool Exists(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(SerialLine, AHangUpThatCannotBeDeliveredHoldsUpNoOtherNode) {
  if (!e2e::Have("socat")) GTEST_SKIP() << "socat is missing";
  SerialBbs bbs;
  std::string socat = e2e::Shell("command -v socat");
  while (!socat.empty() && socat.back() == '\n') socat.pop_back();
  e2e::Child relay({socat, "pty,raw,echo=0,link=" + bbs.caller, "pty,raw,echo=0,link=" + bbs.line},
                   bbs.root + "/socat.log");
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
