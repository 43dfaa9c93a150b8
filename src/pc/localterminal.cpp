#include "pc/localterminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

#include "pc/keypath.h"
#include "pc/pc.h"

namespace pc {
namespace {

using SteadyClock = std::chrono::steady_clock;

int MsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The milliseconds left until `deadline`, rounded up: a wait cut short by a fraction of a
// millisecond would otherwise poll again and again with no timeout until the deadline.
int MsUntil(SteadyClock::time_point from, SteadyClock::time_point deadline) {
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - from).count());
}

// Waits for the shell `pid` to end, receiving the caller's line meanwhile.
void WaitForShell(Pc& pc, pid_t pid) {
  const UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // Without a descriptor for the child (an old kernel), the line is looked at every tenth of
  // a second.
  constexpr int kNoDescriptorPollMs = 100;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return;
    std::array<pollfd, 2> fds = {pollfd{child.Get(), POLLIN, 0}, pc.LineWatch()};
    const int ready = ::poll(fds.data(), fds.size(), child ? -1 : kNoDescriptorPollMs);
    if (ready > 0 && fds[1].revents != 0) pc.LineSeen(fds[1].revents);
  }
}

// Runs `shell` on the terminal `ttyFd` in `directory` and waits for it. False when it could
// not be started.
bool SpawnShell(Pc& pc, int ttyFd, const std::string& shell, const std::string& directory) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  UniqueFd reportRead(report[0]);
  UniqueFd reportWrite(report[1]);
  char* const argv[] = {const_cast<char*>(shell.c_str()), nullptr};

  // While the shell runs, Ctrl-C and Ctrl-\ on its terminal are for it, not for the door.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction oldInt {};
  struct sigaction oldQuit {};
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);
  sigset_t all, oldMask;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &oldMask);

  // Only async-signal-safe calls run between fork and exec.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The shell starts with default signal handling and nothing blocked.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(ttyFd, 0);
    ::dup2(ttyFd, 1);
    ::dup2(ttyFd, 2);
    // The caller's line and the door's files are not the shell's.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::chdir(directory.c_str()) != 0) {
      // The shell starts where the door runs.
    }
    ::execv(shell.c_str(), argv);
    const int error = errno;
    if (::write(reportWrite.Get(), &error, sizeof error) < 0) {
      // Nothing more can be told.
    }
    ::_exit(127);
  }

  ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  reportWrite.Reset();
  bool started = pid > 0;
  if (started) {
    int error = 0;
    ssize_t n;
    do {
      n = ::read(reportRead.Get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    started = n == 0;  // the report pipe closed at exec: the shell runs
    WaitForShell(pc, pid);
  }
  reportRead.Reset();
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  return started;
}

// The sysop's terminal changed its size (SIGWINCH); the idle wait draws the screen anew.
volatile std::sig_atomic_t gResized = 0;

void OnResize(int) {
  gResized = 1;
}

// True when `fd` is the controlling terminal of this process's session.
bool IsControllingTerminal(int fd) {
  if (!::isatty(fd)) return false;
  const pid_t session = ::tcgetsid(fd);
  return session >= 0 && session == ::getsid(0);
}

}  // namespace

LocalTerminalPlatform::LocalTerminalPlatform(UniqueFd tty) : ttyFd_(std::move(tty)) {}

LocalTerminalPlatform::~LocalTerminalPlatform() {
  Drop();
}

bool LocalTerminalPlatform::Acquire() {
  if (!ttyFd_.Valid()) return false;
  if (acquired_) return true;
  // A door in a background job leaves the terminal alone (changing its modes would stop it).
  const pid_t foreground = ::tcgetpgrp(ttyFd_.Get());
  if (foreground >= 0 && foreground != ::getpgrp()) return false;
  if (!haveSaved_) {
    if (::tcgetattr(ttyFd_.Get(), &saved_) != 0) {
      Drop();
      return false;
    }
    const int flags = ::fcntl(ttyFd_.Get(), F_GETFL);
    savedFlags_ = flags < 0 ? 0 : flags;
    haveSaved_ = true;
  }
  // Raw mode: every key as it comes, no echo, no signals from Ctrl-C, 8-bit clean.
  termios raw = saved_;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(ttyFd_.Get(), TCSANOW, &raw) != 0) {
    Drop();
    return false;
  }
  // A terminal that cannot keep up must not hold the door up: frames wait instead.
  ::fcntl(ttyFd_.Get(), F_SETFL, savedFlags_ | O_NONBLOCK);
  WatchResizes();
  if (!renderer_) renderer_ = std::make_unique<ScreenRenderer>(ttyFd_.Get());
  renderer_->Begin();
  decoder_.Reset();
  sizeKnown_ = false;
  acquired_ = true;
  return true;
}

void LocalTerminalPlatform::WatchResizes() {
  if (resizesWatched_) return;
  resizesWatched_ = true;
  // A resize is held back but in the idle wait, so that it cannot come between the wait's
  // look at the flag and its sleep.
  struct sigaction action {};
  action.sa_handler = OnResize;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGWINCH, &action, nullptr);
  sigset_t resize;
  sigemptyset(&resize);
  sigaddset(&resize, SIGWINCH);
  ::sigprocmask(SIG_BLOCK, &resize, &waitMask_);
  sigdelset(&waitMask_, SIGWINCH);
}

void LocalTerminalPlatform::Release() {
  if (!acquired_) return;
  acquired_ = false;
  if (renderer_) renderer_->End();
  ::fcntl(ttyFd_.Get(), F_SETFL, savedFlags_);
  ::tcsetattr(ttyFd_.Get(), TCSANOW, &saved_);
  decoder_.Reset();
}

void LocalTerminalPlatform::Drop() {
  if (!ttyFd_.Valid()) return;
  Release();
  renderer_.reset();
  ttyFd_.Reset();
  waitSet_.Forget();
}

void LocalTerminalPlatform::TakeSize() {
  winsize size{};
  if (::ioctl(ttyFd_.Get(), TIOCGWINSZ, &size) == 0) renderer_->SetSize(size.ws_row, size.ws_col);
  sizeKnown_ = true;
}

void LocalTerminalPlatform::Render(const Video& video) {
  undrawn_ = false;
  if (!ttyFd_.Valid() || !Acquire()) return;
  if (!sizeKnown_) TakeSize();
  renderer_->Draw(video);
  if (renderer_->Broken()) Drop();
}

KEEPWELL_KEY_PATH SteadyClock::time_point LocalTerminalPlatform::NextDraw(
    const Video& video, SteadyClock::time_point now) {
  constexpr SteadyClock::time_point kNever = SteadyClock::time_point::max();
  if (!ttyFd_.Valid()) return kNever;
  // The first frame, and every frame after the terminal was taken back, at once.
  if (!acquired_ || !renderer_) return now;
  if (!renderer_->HasChanges(video)) {
    undrawn_ = false;
    return kNever;
  }
  if (!undrawn_) {
    undrawn_ = true;
    undrawnSince_ = now;
  }
  return std::min(lastInput_ + std::chrono::milliseconds(kQuietBeforeDrawMs),
                  undrawnSince_ + std::chrono::milliseconds(kLongestUndrawnMs));
}

void LocalTerminalPlatform::Present(Pc& pc) {
  Render(pc.video);
}

bool LocalTerminalPlatform::ReadTerminal() {
  uint8_t bytes[256];
  const ssize_t n = ::read(ttyFd_.Get(), bytes, sizeof bytes);
  if (n > 0) {
    for (ssize_t i = 0; i < n; ++i) decoder_.Add(bytes[i]);
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  Drop();  // the terminal hung up
  return false;
}

KEEPWELL_KEY_PATH void LocalTerminalPlatform::Idle(Pc& pc, std::span<pollfd> watched, int seconds) {
  constexpr SteadyClock::time_point kNever = SteadyClock::time_point::max();
  SteadyClock::time_point drawAt = NextDraw(pc.video, SteadyClock::now());
  // The door's clocks count whole seconds of the steady clock: the wait ends just after the
  // second has changed `seconds` times (the margin makes sure it has), when the door has
  // something to check.
  const int msToNextSecond =
      static_cast<int>(1000 - pc.clock.SteadyMs() % 1000) + kIdleSliceMarginMs;
  const int64_t waitMs =
      std::min(msToNextSecond, kIdleSliceMs) + (std::max(seconds, 1) - 1) * int64_t{1000};
  const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(waitMs);
  // The terminal first, then the machine's own descriptors.
  constexpr size_t kOwn = 1;
  std::array<pollfd, kOwn + kMostWatched> fds{};
  const size_t count = kOwn + std::min(watched.size(), kMostWatched);
  for (;;) {
    const SteadyClock::time_point before = SteadyClock::now();
    if (before >= drawAt) {
      Render(pc.video);
      drawAt = kNever;
    }
    int64_t timeoutMs = std::max<int64_t>(MsUntil(before, std::min(deadline, drawAt)), 0);
    const int escapeMs = acquired_ ? decoder_.MsUntilTimeout() : -1;
    if (escapeMs >= 0) timeoutMs = std::min<int64_t>(timeoutMs, escapeMs);
    fds[0] = {acquired_ ? ttyFd_.Get() : -1, POLLIN, 0};
    for (size_t i = kOwn; i < count; ++i) fds[i] = watched[i - kOwn];
    // A change of the terminal's size is let in only here, where it ends the wait.
    const int ready = waitSet_.Wait(std::span<pollfd>(fds.data(), count), timeoutMs,
                                    acquired_ ? &waitMask_ : nullptr);
    if (ready > 0) WarmKeyPath();
    const SteadyClock::time_point after = SteadyClock::now();
    if (ready < 0 && errno != EINTR) return;
    if (gResized != 0) {
      gResized = 0;
      sizeKnown_ = false;
      Render(pc.video);
      drawAt = kNever;
    }

    bool gotBytes = false;
    if (ready > 0 && (fds[0].revents & POLLIN))
      gotBytes = ReadTerminal();
    else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
      Drop();
    if (!gotBytes) decoder_.Timeout(MsBetween(before, after));
    bool gotKeys = false;
    for (uint16_t key : decoder_.TakeKeys()) {
      pc.keyboard.Push(key);
      gotKeys = true;
    }
    // Bytes from the caller or its hang-up, or the hang-up signal: the machine's to handle.
    bool forTheMachine = false;
    for (size_t i = kOwn; i < count; ++i) {
      watched[i - kOwn].revents = ready > 0 ? fds[i].revents : 0;
      if (watched[i - kOwn].revents != 0) forTheMachine = true;
    }
    if (forTheMachine || gotKeys) {
      lastInput_ = after;
      return;
    }
    if (after >= deadline && drawAt == kNever) return;
    if (after >= deadline) drawAt = after;  // what is left to draw, before the wait ends
  }
}

bool LocalTerminalPlatform::Finish(Pc& pc) {
  if (!Acquire()) return false;
  TakeSize();
  renderer_->EndLeaving(pc.video);
  const bool shown = !renderer_->Broken();
  Release();
  return shown;
}

void LocalTerminalPlatform::LineOpened(int fd) {
  if (!ttyFd_.Valid()) return;
  struct stat line {
  }, tty{};
  if (::fstat(fd, &line) != 0 || ::fstat(ttyFd_.Get(), &tty) != 0) return;
  // The caller's line is this very terminal: the local screen is kept in memory from now on.
  // A terminal opened as /dev/tty shows that name's device number, not the terminal's own, so
  // the controlling terminal is known by its session instead.
  const bool sameDevice =
      S_ISCHR(line.st_mode) && S_ISCHR(tty.st_mode) && line.st_rdev == tty.st_rdev;
  if (sameDevice || (IsControllingTerminal(fd) && IsControllingTerminal(ttyFd_.Get()))) Drop();
}

void LocalTerminalPlatform::ReclaimForeground() {
  // An interactive shell runs its jobs in process groups of their own and may leave the
  // terminal to one of them; take it back without being stopped for it.
  const pid_t foreground = ::tcgetpgrp(ttyFd_.Get());
  if (foreground < 0 || foreground == ::getpgrp()) return;
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &old);
  ::tcsetpgrp(ttyFd_.Get(), ::getpgrp());
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool LocalTerminalPlatform::RunShell(Pc& pc) {
  if (!Acquire()) return false;
  const char* shellVariable = std::getenv("SHELL");
  const std::string shell = shellVariable && *shellVariable ? shellVariable : "/bin/sh";
  Release();
  const bool started = SpawnShell(pc, ttyFd_.Get(), shell, pc.dos.CurrentDirectory());
  ReclaimForeground();
  if (Acquire()) Render(pc.video);
  return started;
}

}  // namespace pc
