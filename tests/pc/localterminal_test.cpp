/*
 * Drives the local terminal platform over a real pseudo-terminal and checks the bytes it sends and
 * the terminal modes it sets. The usual path is to draw once with Present, discard that frame with
 * Output, change something, let Idle or another call react, and compare the new bytes or modes.
 * Modes are read through the test's own slave descriptor, which stays open after the platform is
 * gone, and are compared with a copy taken before it was built. The shell tests add a scratch
 * directory and their own SHELL; the hang-up test runs in a child process with no terminal.
 */
#include "pc/localterminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/clock.h"
#include "pc/line.h"
#include "pc/pc.h"

namespace pc {
namespace {

// Resets the colours, shows the cursor and leaves the alternate screen, in that order; the tests
// compare it byte for byte.
constexpr char kGiveBack[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// A file that cannot be opened gives an empty string, so it shows up as a failed comparison in the
// caller.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sysop's terminal is a pseudo-terminal: the test types on its master side and reads
// what the door drew there.
class LocalTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pair from becoming the test's controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of the shell that a test starts.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(::tcgetattr(slave_, &original_), 0);
    // The platform gets a duplicate, which leaves slave_ for the test to query afterwards. Both
    // share one open file description, so status flags such as O_NONBLOCK changed through one show
    // through the other.
    platform_ =
        std::make_unique<LocalTerminalPlatform>(UniqueFd(::fcntl(slave_, F_DUPFD_CLOEXEC, 0)));
    machine_ = std::make_unique<Pc>(clock_, *platform_);
  }
  void TearDown() override {
    // The machine was built on the platform, so it goes first.
    machine_.reset();
    platform_.reset();
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }

  // What the platform wrote on the terminal since the last look.
  std::string Output() {
    std::string out;
    pollfd in{master_, POLLIN, 0};
    // Reads until 50 ms pass with nothing new, so an empty result means the terminal stayed quiet
    // that long.
    while (::poll(&in, 1, 50) > 0 && (in.revents & POLLIN)) {
      char buffer[65536];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  termios Modes() {
    termios modes{};
    ::tcgetattr(slave_, &modes);
    return modes;
  }
  std::vector<uint16_t> IdleForKeys(size_t count) {
    std::vector<uint16_t> keys;
    // Keys may take several waits to arrive. After 20 waits the list comes back short instead of
    // hanging the test, and it can be longer than count if one wait brings several keys.
    for (int i = 0; i < 20 && keys.size() < count; ++i) {
      machine_->Idle();
      while (machine_->keyboard.KeyAvailable()) keys.push_back(machine_->keyboard.ReadKey());
    }
    return keys;
  }

  // A test that closes the master itself sets this to -1, so that TearDown does not close it
  // twice.
  int master_ = -1;
  int slave_ = -1;
  termios original_{};
  SystemClock clock_;
  std::unique_ptr<LocalTerminalPlatform> platform_;
  std::unique_ptr<Pc> machine_;
};

TEST_F(LocalTerminalTest, TakesTheTerminalOverAtTheFirstDrawAndGivesItBackAsItWas) {
  // Building the platform and the machine must neither write nor change a mode; only the first
  // Present takes the terminal.
  EXPECT_EQ(Output(), "");
  EXPECT_TRUE(SameModes(Modes(), original_));

  platform_->Present(*machine_);
  EXPECT_EQ(Modes().c_lflag & (ICANON | ECHO | ISIG), 0u);
  // Searching backwards from position 0 can match only at the start, so this means "begins with".
  EXPECT_EQ(Output().rfind("\x1b[?1049h", 0), 0u);

  machine_.reset();
  platform_.reset();
  EXPECT_TRUE(SameModes(Modes(), original_));
  EXPECT_EQ(::fcntl(slave_, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(Output(), kGiveBack);
}

TEST_F(LocalTerminalTest, AtTheEndTheLastScreenStaysOnTheTerminalInItsOwnModes) {
  platform_->Present(*machine_);
  Output();
  // Written after the last frame, so this letter can reach the terminal only through Finish.
  machine_->console.Write('Q');
  EXPECT_TRUE(platform_->Finish(*machine_));
  EXPECT_TRUE(SameModes(Modes(), original_));
  EXPECT_EQ(::fcntl(slave_, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(Output(), std::string(kGiveBack) + "\x1b[0;37;40mQ\x1b[0m\r\n");
  machine_.reset();
  platform_.reset();
  EXPECT_EQ(Output(), "");
}

TEST_F(LocalTerminalTest, DrawsTheScreenWhenTheDoorWaitsAndOnlyWhenItChanged) {
  platform_->Present(*machine_);
  Output();
  machine_->console.Write("Hi\x03");
  machine_->Idle();
  const std::string frame = Output();
  EXPECT_NE(frame.find("Hi♥"), std::string::npos) << frame;
  machine_->Idle();
  EXPECT_EQ(Output(), "");
}

TEST_F(LocalTerminalTest, AResizeOfTheTerminalRedrawsTheScreenWhileTheDoorWaits) {
  machine_->console.Write("Hi");
  platform_->Present(*machine_);
  // Discards the first "Hi". No cell changes after this, so a second one can come only from a full
  // redraw.
  Output();
  // The sysop makes the terminal larger while the door waits; the terminal's foreground
  // process gets SIGWINCH.
  const pthread_t door = ::pthread_self();
  std::thread terminal([door, master = master_] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    ::ioctl(master, TIOCSWINSZ, &size);
    ::pthread_kill(door, SIGWINCH);
  });
  machine_->Idle(2);
  terminal.join();
  EXPECT_NE(Output().find("Hi"), std::string::npos) << "the screen drawn again at the new size";
}

TEST_F(LocalTerminalTest, LocalKeysReachTheKeyboard) {
  platform_->Present(*machine_);
  // Ten bytes make four keys: the seven-byte sequence is Ctrl-F10, 'a' stays itself, DEL becomes
  // backspace (8) and carriage return is 13.
  Type("\x1b[21;5~a\x7f\r");
  EXPECT_EQ(IdleForKeys(4), (std::vector<uint16_t>{ExtendedKey(scan::CtrlF10), 'a', 8, 13}));
}

TEST_F(LocalTerminalTest, ALoneEscapeBecomesEscapeWhileTheDoorWaits) {
  platform_->Present(*machine_);
  // ESC also begins longer sequences, so it can count as a key only once nothing follows it.
  Type("\x1b");
  EXPECT_EQ(IdleForKeys(1), std::vector<uint16_t>{27});
}

// In a child process, since the signal stays with the process. A local call has no line to
// watch: the idle wait itself watches the hang-up signal, and ends at once when it has come
// rather than at the end of its slice (the clock stands at a whole second: a slice of a
// second), so that the door's key fetch ends the call at once.
void IdleWithAHangUpSignal(int sig) {
  InstallHangUpSignals();
  FakeClock clock(LocalDateTime{2026, 12, 21, 10, 0, 0, 0});
  LocalTerminalPlatform headless{UniqueFd{}};
  Pc machine(clock, headless);
  ::raise(sig);
  const auto start = std::chrono::steady_clock::now();
  machine.Idle();
  const auto waited = std::chrono::steady_clock::now() - start;
  // Half a slice tells an early end from a full wait. _exit leaves the child without running the
  // exit handlers or static destructors.
  _exit(HangUpSignalled() &&
                waited < std::chrono::milliseconds(LocalTerminalPlatform::kIdleSliceMs / 2)
            ? 0
            : 1);
}

TEST(LocalTerminalHangUp, TheSignalEndsTheIdleWaitOfALocalCallAtOnce) {
  // This style starts the test program afresh for each child, and each signal gets its own child,
  // so one signal cannot count for the other.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGHUP, SIGTERM}) {
    EXPECT_EXIT(IdleWithAHangUpSignal(sig), testing::ExitedWithCode(0), "") << sig;
  }
}

TEST_F(LocalTerminalTest, AHungUpTerminalLeavesTheScreenInMemory) {
  platform_->Present(*machine_);
  ::close(master_);
  master_ = -1;
  for (int i = 0; i < 5 && !platform_->Headless(); ++i) machine_->Idle();
  EXPECT_TRUE(platform_->Headless());
}

TEST_F(LocalTerminalTest, TheCallersLineOnTheSameTerminalEndsItsLocalUse) {
  platform_->Present(*machine_);
  Output();
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  platform_->LineOpened(pipeFds[0]);
  EXPECT_FALSE(platform_->Headless());
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  // The same terminal under another descriptor number than the platform's duplicate, so comparing
  // numbers would not be enough.
  platform_->LineOpened(slave_);
  EXPECT_TRUE(platform_->Headless());
  EXPECT_TRUE(SameModes(Modes(), original_));
  EXPECT_EQ(Output(), kGiveBack);
  machine_->console.Write("not for the caller");
  machine_->Idle();
  EXPECT_EQ(Output(), "");
}

TEST_F(LocalTerminalTest, ALineOpenedBeforeAnyDrawFindsTheTerminalUntouched) {
  platform_->LineOpened(slave_);
  EXPECT_TRUE(platform_->Headless());
  platform_->Present(*machine_);
  // No give-back sequence is expected here, since the terminal was never taken.
  EXPECT_EQ(Output(), "");
  EXPECT_TRUE(SameModes(Modes(), original_));
}

class ShellTest : public LocalTerminalTest {
 protected:
  void SetUp() override {
    LocalTerminalTest::SetUp();
    // mkdtemp writes the final name into this array, so it must be writable.
    char pattern[] = "/tmp/keepwell-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    if (const char* shell = ::getenv("SHELL")) oldShell_ = shell;
  }
  void TearDown() override {
    if (oldShell_.empty())
      ::unsetenv("SHELL");
    else
      ::setenv("SHELL", oldShell_.c_str(), 1);
    // rmdir removes only an empty directory, so the files go first; a file that a test never made
    // is simply not found.
    for (const char* name : {"/shell", "/where.txt", "/modes.txt"}) ::unlink((dir_ + name).c_str());
    ::rmdir(dir_.c_str());
    LocalTerminalTest::TearDown();
  }
  std::string dir_;
  std::string oldShell_;
};

TEST_F(ShellTest, RunsTheShellOnTheTerminalInItsOwnModesAndInTheCurrentDirectory) {
  {
    // The inner block closes the script before it runs; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream script(dir_ + "/shell");
    // The output paths are relative, so the files land in dir_ only if the shell starts there.
    script << "#!/bin/sh\npwd -P > where.txt\nstty -a > modes.txt\necho shell-ran\n";
  }
  ASSERT_EQ(::chmod((dir_ + "/shell").c_str(), 0755), 0);
  ::setenv("SHELL", (dir_ + "/shell").c_str(), 1);
  ASSERT_TRUE(machine_->dos.ChangeDirectory(dir_));
  platform_->Present(*machine_);
  Output();

  EXPECT_TRUE(platform_->RunShell(*machine_));

  EXPECT_EQ(ReadFile(dir_ + "/where.txt"), dir_ + "\n");
  const std::string modes = ReadFile(dir_ + "/modes.txt");
  // stty prints a mode that is off with a minus, as in "-icanon", so the leading space matches
  // only one that is on.
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo"), std::string::npos) << modes;
  EXPECT_EQ(Modes().c_lflag & (ICANON | ECHO | ISIG), 0u);
  const std::string out = Output();
  const size_t left = out.find(kGiveBack);
  const size_t ran = out.find("shell-ran");
  const size_t back = out.find("\x1b[?1049h\x1b[0m\x1b[2J");
  ASSERT_NE(left, std::string::npos);
  ASSERT_NE(ran, std::string::npos);
  ASSERT_NE(back, std::string::npos);
  EXPECT_LT(left, ran);
  EXPECT_LT(ran, back);
}

TEST_F(ShellTest, AShellThatCannotStartIsReported) {
  ::setenv("SHELL", (dir_ + "/no-such-shell").c_str(), 1);
  platform_->Present(*machine_);
  EXPECT_FALSE(platform_->RunShell(*machine_));
  // A failed start must still leave the door's own modes on the terminal.
  EXPECT_EQ(Modes().c_lflag & (ICANON | ECHO | ISIG), 0u);
}

TEST(HeadlessPlatformTest, HasNoShell) {
  SystemClock clock;
  LocalTerminalPlatform platform{UniqueFd{}};
  Pc machine(clock, platform);
  EXPECT_TRUE(platform.Headless());
  EXPECT_FALSE(platform.RunShell(machine));
  EXPECT_FALSE(platform.Finish(machine));
}

}  // namespace
}  // namespace pc
