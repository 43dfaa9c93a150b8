// The serial ports over real lines: a socket and a pipe received at the machine's points of
// contact, a pty that hangs up, a line that stops taking bytes, and the hang-up signals.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "pc/localterminal.h"
#include "pc/pc.h"
#include "pc/serial.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;

class LinePlatform final : public pc::Platform {
 public:
  void Idle(pc::Pc&, std::span<pollfd>, int) override {}
  bool RunShell(pc::Pc&) override { return false; }
  void LineOpened(int fd) override { openedFd = fd; }
  int openedFd = -1;
};

// Waits (without asserting how long) until `done` holds; false after ten seconds.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string ReadAvailable(int fd, size_t want) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

// The threads of this process.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

// The serial ports on a machine whose sleeps take no time (`platform` on a fake clock), or that
// waits idle as the real program does, headless on the system clock (`idleForReal`). The
// handler on COM1's vector keeps what it read, and the thread it ran on.
struct Machine {
  pc::FakeClock clock{pc::LocalDateTime{2026, 12, 21, 10, 0, 0, 0}};
  pc::SystemClock systemClock;
  LinePlatform platform;
  pc::LocalTerminalPlatform headless{pc::UniqueFd{}};
  pc::Pc pc;
  // The test's caller may watch from a thread of its own.
  std::mutex mutex;
  std::string handled;
  std::thread::id handlerThread;

  explicit Machine(std::unique_ptr<pc::LineBackend> line, bool idleForReal = false)
      : pc(idleForReal ? static_cast<pc::Clock&>(systemClock) : clock,
           idleForReal ? static_cast<pc::Platform&>(headless) : platform) {
    pc::InstallSerialPorts(pc, std::move(line));
    pc.vectors.Set(0x0C, [this] {
      std::lock_guard lock(mutex);
      handlerThread = std::this_thread::get_id();
      while (pc.io.In(kCom1 + 5) & 0x01) handled.push_back(static_cast<char>(pc.io.In(kCom1)));
      pc.io.Out(0x20, 0x20);
    });
  }
  std::string Handled() {
    std::lock_guard lock(mutex);
    return handled;
  }
  std::thread::id HandlerThread() {
    std::lock_guard lock(mutex);
    return handlerThread;
  }
  size_t HandledCount() {
    std::lock_guard lock(mutex);
    return handled.size();
  }
  // Waits idle until the handler has had `count` bytes; false after ten seconds.
  bool IdleUntilHandled(size_t count) {
    return Eventually([&] {
      if (HandledCount() < count) pc.Idle();
      return HandledCount() >= count;
    });
  }
  void OpenCom1() {
    pc.io.Out(kCom1 + 2, 0xC1);
    pc.io.Out(kCom1 + 4, 0x0B);
    pc.io.Out(kCom1 + 1, 0x01);
    pc.io.Out(0x21, pc.io.In(0x21) & ~0x10);
  }
  bool Carrier() { return (pc.io.In(kCom1 + 6) & 0x80) != 0; }
};

struct SocketPair {
  int door = -1, caller = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      door = fds[0];
      caller = fds[1];
    }
  }
  ~SocketPair() {
    if (door >= 0) ::close(door);
    if (caller >= 0) ::close(caller);
  }
};

TEST(SocketLine, ABurstReachesTheHandlerAtTheNextWaitInOrderOnTheDoorsOwnThread) {
  SocketPair sockets;
  const int threadsBefore = ThreadCount();
  Machine m(std::make_unique<pc::FdLine>(sockets.door, sockets.door));
  m.OpenCom1();
  EXPECT_EQ(m.platform.openedFd, sockets.door);
  // More than the door's ring holds (2400 bytes), all of it written before the door waits.
  std::string burst;
  for (int i = 0; i < 5000; ++i) burst.push_back(static_cast<char>(i * 7 % 251));
  ASSERT_EQ(::write(sockets.caller, burst.data(), burst.size()),
            static_cast<ssize_t>(burst.size()));
  EXPECT_EQ(m.Handled(), "") << "nothing arrives between the door's points of contact";
  m.pc.SleepMs(1);
  EXPECT_EQ(m.Handled(), burst);
  EXPECT_EQ(m.HandlerThread(), std::this_thread::get_id());
  EXPECT_EQ(ThreadCount(), threadsBefore) << "the machine starts no thread";
}

TEST(SocketLine, EveryWaitReceivesAndABusyDoorFindsBytesWithinAFewRegisterReads) {
  SocketPair sockets;
  Machine m(std::make_unique<pc::FdLine>(sockets.door, sockets.door), true);
  m.OpenCom1();
  // A key while the door waits idle ends the wait, and the waiting door runs the handler.
  ASSERT_EQ(::write(sockets.caller, "a", 1), 1);
  m.pc.Idle();
  EXPECT_EQ(m.Handled(), "a");
  // Keys while the door is busy wait on the line; its next sleep receives them.
  ASSERT_EQ(::write(sockets.caller, "bc", 2), 2);
  EXPECT_EQ(m.Handled(), "a");
  m.pc.SleepMs(1);
  EXPECT_EQ(m.Handled(), "abc");
  // A door that only sends reads two registers a byte; what came meanwhile reaches it at the
  // look, one status read in kReadsBetweenLooks after the last wait, whichever of them it
  // reads, and another UART's reads do not count.
  ASSERT_EQ(::write(sockets.caller, "d", 1), 1);
  int reads = 0;
  while (reads < 2 * pc::SerialPorts::kReadsBetweenLooks && m.HandledCount() < 4) {
    m.pc.io.In(0x2F8 + 5);  // COM2's line status
    m.pc.io.In(kCom1 + (reads % 2 == 0 ? 5 : 6));
    ++reads;
  }
  EXPECT_EQ(m.Handled(), "abcd");
  EXPECT_EQ(reads, pc::SerialPorts::kReadsBetweenLooks);
  // The next look counts from this one.
  ASSERT_EQ(::write(sockets.caller, "e", 1), 1);
  reads = 0;
  while (reads < 2 * pc::SerialPorts::kReadsBetweenLooks && m.HandledCount() < 5) {
    m.pc.io.In(kCom1 + 5);
    ++reads;
  }
  EXPECT_EQ(m.Handled(), "abcde");
  EXPECT_EQ(reads, pc::SerialPorts::kReadsBetweenLooks);
  EXPECT_EQ(m.HandlerThread(), std::this_thread::get_id());
}

TEST(SocketLine, AHangUpIsSeenAtTheNextWaitAfterTheBytesBeforeIt) {
  SocketPair sockets;
  Machine m(std::make_unique<pc::FdLine>(sockets.door, sockets.door));
  m.OpenCom1();
  EXPECT_TRUE(m.Carrier());
  ASSERT_EQ(::write(sockets.caller, "bye", 3), 3);
  ::close(sockets.caller);
  sockets.caller = -1;
  m.pc.SleepMs(1);
  EXPECT_EQ(m.Handled(), "bye");
  EXPECT_FALSE(m.Carrier());
}

TEST(SocketLine, SentBytesArriveAndDroppingDtrHangsUp) {
  SocketPair sockets;
  Machine m(std::make_unique<pc::FdLine>(sockets.door, sockets.door));
  m.OpenCom1();
  for (char c : std::string("Hello")) m.pc.io.Out(kCom1, static_cast<uint8_t>(c));
  m.pc.FlushLine();  // as the door does before every wait
  EXPECT_EQ(ReadAvailable(sockets.caller, 5), "Hello");
  EXPECT_TRUE(m.Carrier());
  m.pc.io.Out(kCom1 + 4, 0x0A);  // DTR off
  EXPECT_FALSE(m.Carrier());
  char byte;
  EXPECT_EQ(::read(sockets.caller, &byte, 1), 0) << "the caller's side sees the end";
}

TEST(SocketLine, TheCarrierGoesWhenTheCallerCloses) {
  struct Case {
    const char* name;
    bool socket;
  } cases[] = {{"socket", true}, {"pipe", false}};
  for (const Case& c : cases) {
    int doorIn, doorOut, callerIn, callerOut;
    if (c.socket) {
      int fds[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      doorIn = doorOut = fds[0];
      callerIn = callerOut = fds[1];
    } else {
      int toDoor[2], toCaller[2];
      ASSERT_EQ(::pipe2(toDoor, O_CLOEXEC), 0);
      ASSERT_EQ(::pipe2(toCaller, O_CLOEXEC), 0);
      doorIn = toDoor[0];
      callerOut = toDoor[1];
      callerIn = toCaller[0];
      doorOut = toCaller[1];
    }
    {
      Machine m(std::make_unique<pc::FdLine>(doorIn, doorOut));
      m.OpenCom1();
      ASSERT_EQ(::write(callerOut, "bye", 3), 3);
      m.pc.SleepMs(1);
      EXPECT_EQ(m.Handled(), "bye") << c.name;
      EXPECT_TRUE(m.Carrier()) << c.name;
      ::close(callerOut);
      if (callerIn != callerOut) ::close(callerIn);
      m.pc.SleepMs(1);
      EXPECT_FALSE(m.Carrier()) << c.name;
      m.pc.io.Out(kCom1, 'x');  // a send to a closed line fails quietly
    }
    ::close(doorIn);
    if (doorOut != doorIn) ::close(doorOut);
  }
}

TEST(SocketLine, AKeyReachesTheHandlerWhileTheDoorWaitsForRoomToSend) {
  // The caller presses a key to stop a long display while the door waits for the line to take
  // more: the key must reach the door's handler then, not after the display.
  SocketPair sockets;
  int small = 4096;
  ::setsockopt(sockets.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Machine m(std::make_unique<pc::FdLine>(sockets.door, sockets.door, std::chrono::seconds(10)),
            true);
  m.OpenCom1();
  ASSERT_EQ(::write(sockets.caller, "x", 1), 1);
  ASSERT_TRUE(m.IdleUntilHandled(1));
  ASSERT_EQ(::write(sockets.caller, "k", 1), 1);
  // The caller reads its screen only once the key was handled (watching from a thread of its
  // own, while the door's thread sends).
  std::atomic<bool> keyHandledFirst{false};
  std::thread caller([&] {
    keyHandledFirst = Eventually([&] { return m.HandledCount() == 2; });
    ReadAvailable(sockets.caller, 1 << 20);
  });
  for (int i = 0; i < (1 << 20); ++i) m.pc.io.Out(kCom1, 'z');
  m.pc.FlushLine();
  caller.join();
  EXPECT_TRUE(keyHandledFirst.load());
  EXPECT_TRUE(m.Carrier()) << "the line took everything";
  EXPECT_EQ(m.Handled(), "xk");
}

TEST(SocketLine, ALineThatTakesNothingForTheStallLimitIsLost) {
  SocketPair sockets;
  int small = 4096;
  ::setsockopt(sockets.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Machine m(
      std::make_unique<pc::FdLine>(sockets.door, sockets.door, std::chrono::milliseconds(20)));
  m.OpenCom1();
  // The caller reads nothing; the door sends until the line counts as lost.
  int sent = 0;
  while (m.Carrier() && sent < 10'000'000) {
    m.pc.io.Out(kCom1, 'z');
    ++sent;
  }
  EXPECT_FALSE(m.Carrier());
}

struct Pty {
  int master = -1, slave = -1;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
};

TEST(PtyLine, RawBytesBothWaysTheDivisorSetsTheSpeedAndTheModesComeBack) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    Machine m(std::make_unique<pc::TtyLine>(pty.slave, pty.slave));
    m.OpenCom1();
    m.pc.io.Out(kCom1 + 3, 0x80);
    m.pc.io.Out(kCom1, 3);
    m.pc.io.Out(kCom1 + 1, 0);
    m.pc.io.Out(kCom1 + 3, 0x03);
    termios during{};
    ASSERT_EQ(::tcgetattr(pty.slave, &during), 0);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B38400));
    EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    // A carriage return and Ctrl-C arrive as bytes, not turned into a line end or a signal.
    // (The pty hands them to its other side a moment after the write.)
    ASSERT_EQ(::write(pty.master, "a\r\x03", 3), 3);
    ASSERT_TRUE(Eventually([&] {
      m.pc.SleepMs(1);
      return m.HandledCount() == 3;
    }));
    EXPECT_EQ(m.Handled(), "a\r\x03");
    m.pc.io.Out(kCom1, '\n');
    m.pc.FlushLine();
    EXPECT_EQ(ReadAvailable(pty.master, 1), "\n") << "sent as it is, nothing echoed";
    EXPECT_TRUE(m.Carrier()) << "a pty has no modem lines: its carrier is the other side";
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST(PtyLine, HangsUpWhenTheOtherSideCloses) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  Machine m(std::make_unique<pc::TtyLine>(pty.slave, pty.slave));
  m.OpenCom1();
  EXPECT_TRUE(m.Carrier());
  ::close(pty.master);
  pty.master = -1;
  // The door's next wait sees it.
  EXPECT_TRUE(Eventually([&] {
    m.pc.SleepMs(1);
    return !m.Carrier();
  }));
}

TEST(PtyLine, ALocalCallLeavesTheTerminalAlone) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  {
    Machine m(std::make_unique<pc::TtyLine>(pty.slave, pty.slave));
    termios during{};
    ASSERT_EQ(::tcgetattr(pty.slave, &during), 0);
    EXPECT_EQ(during.c_lflag, before.c_lflag);
    EXPECT_EQ(m.platform.openedFd, -1);
  }
}

// In a child process, since the signal stays with the process.
void SignalEndsTheCarrier(int sig) {
  pc::InstallHangUpSignals();
  SocketPair sockets;
  pc::FdLine line(sockets.door, sockets.door);
  if (!line.Modem().CarrierDetect) _exit(2);
  // The UART keeps the modem inputs it read last between reads: the signal still shows at the
  // very next read of the modem status register.
  SocketPair other;
  Machine m(std::make_unique<pc::FdLine>(other.door, other.door));
  m.OpenCom1();
  for (int i = 0; i < 3; ++i) {
    if (!m.Carrier()) _exit(3);
  }
  ::raise(sig);
  if (m.Carrier()) _exit(4);
  pollfd p{pc::HangUpSignalFd(), POLLIN, 0};
  const bool woken = ::poll(&p, 1, 0) == 1;
  _exit(!line.Modem().CarrierDetect && pc::HangUpSignalled() && woken ? 0 : 1);
}

TEST(HangUpSignals, SighupAndSigtermCountAsALostCarrier) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGHUP, SIGTERM}) {
    EXPECT_EXIT(SignalEndsTheCarrier(sig), testing::ExitedWithCode(0), "") << sig;
  }
}

}  // namespace
