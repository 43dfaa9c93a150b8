/*
 * Runs the built door as a child process on a socket pair or pty and plays the caller at the other
 * end, with helpers for scratch folders, BBS files and reading back what the door wrote. The
 * constructor forks the door, and Pump then moves its output into received_, which WaitFor
 * searches by offset. Send, Wait and Running pump as well, because a door whose line is full would
 * block. Wait and Running both reap the child and record the result in ended_ and exitCode_, so
 * its pid is not signalled or waited for again. TerminalScreen turns UTF-8 output into a CP437
 * screen that tests can search.
 */
#include "e2e/doorprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "e2e/tmux.h"
#include "pc/cp437.h"
#include "support/rig.h"

namespace e2e {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as "wait for ever". Less than a whole
// millisecond counts as 0, which callers read as expired.
int MsLeft(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Doors may be started from several threads at once: a line's descriptors are made and the
// child forked under one lock, so that no other child inherits them before they are marked
// close-on-exec.
std::mutex gSpawning;

// The built door where the unprivileged user may run it: the build folder may lie in a folder
// only root enters (a clone in /root), so a copy of it goes to /tmp, made once, removed at the
// end of the tests.
const std::string& DoorProgramForAnyone() {
  static const std::string copy = [] {
    const std::string path = "/tmp/kwe2e-door-" + std::to_string(::getpid());
    std::filesystem::copy_file(DoorProgram(), path,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    // atexit takes a plain function, so the lambda can capture nothing and builds the name again
    // from the pid.
    std::atexit([] { ::unlink(("/tmp/kwe2e-door-" + std::to_string(::getpid())).c_str()); });
    return path;
  }();
  return copy;
}

}  // namespace

Scratch::Scratch() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // literal.
  char pattern[] = "/tmp/kwe2eXXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

Scratch::~Scratch() {
  // With an error code remove_all reports failure there instead of throwing, which a destructor
  // must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The old value is copied before setenv, which may invalidate the pointer getenv gave. had_ tells
// a variable that was unset from one set to an empty text. Only the pointer to the name is kept,
// so the name must outlive this object.
ScopedVariable::ScopedVariable(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  ::setenv(name, value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
  if (had_) {
    ::setenv(name_, old_.c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

// A file that can't be opened reads as empty, just like an empty one; FileExists tells them apart.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// Runs body in a forked child, so that the new mount namespace is the child's alone, and brings
// its text back through a pipe. A result starting with "skip:" means the namespace could not be
// set up and body did not run.
std::string InPrivateMounts(const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return "skip: no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    std::string out;
    // Read before unshare: inside a new user namespace without a map these calls no longer give
    // the outer ids.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    bool entered = ::unshare(CLONE_NEWNS) == 0;
    if (!entered && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      // An ordinary user maps itself to root in the new namespace, which may mount.
      WriteBytes("/proc/self/setgroups", "deny");
      // The map reads "inside outside count": "0 1000 1" makes user 1000 root in here. An ordinary
      // user may write gid_map only after setgroups has been denied.
      WriteBytes("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      WriteBytes("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
      entered = true;
    }
    // Making every mount private, recursively, keeps what body mounts from spreading back to the
    // parent namespace.
    if (!entered) {
      out = "skip: no mount namespace";
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      out = "skip: mounts not private";
    } else {
      out = body();
    }
    if (::write(report[1], out.data(), out.size()) < 0) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string out;
  char buffer[4096];
  // Reads to the end of the pipe before waiting for the child; the other way round, a report
  // larger than the pipe holds would block both sides.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) {
    out += " (the child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  }
  return out;
}

DoorBbs MakeDoorBbs(const std::string& root, const std::vector<bbs::HostUser>& users,
                    const bbs::DropFile& drop) {
  DoorBbs made;
  made.Root = root;
  made.BbsDir = root + "/BBS";
  made.DoorDir = root + "/DOOR";
  made.Config = bbs::MakeBbs(root, users, drop, true);
  return made;
}

DoorBbs MakeDemoCallerBbs(const std::string& root, int port) {
  bbs::HostUser sysop;
  sysop.Name = "THE SYSOP";
  bbs::HostUser caller;
  caller.Name = "DEMO CALLER";
  bbs::DropFile drop;
  drop.Port = static_cast<int16_t>(port);
  drop.UserName = "DEMO CALLER";
  // The caller's index in the list passed below, where the sysop is 0.
  drop.UserRecordNumber = 1;
  return MakeDoorBbs(root, {sysop, caller}, drop);
}

DoorProcess::DoorProcess(const std::string& config, const std::string& doorDir, DoorLine line,
                         int startFd, const std::string& errorPath, RunAs runAs) {
  std::lock_guard spawning(gSpawning);
  int mine = -1;
  int doors = -1;
  int sysopTerminal = -1;
  // This second pty becomes the door's controlling terminal, while the caller's line stays a
  // socket on descriptors 0 and 1.
  if (line == DoorLine::SocketPairAndSysop) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&sysopFd_, &sysopTerminal, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty");
    }
    ::fcntl(sysopFd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(sysopTerminal, F_SETFD, FD_CLOEXEC);
  }
  if (line != DoorLine::LocalPty) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      throw std::runtime_error("socketpair");
    }
    mine = fds[0];
    doors = fds[1];
  } else {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&mine, &doors, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    ::fcntl(mine, F_SETFD, FD_CLOEXEC);
    ::fcntl(doors, F_SETFD, FD_CLOEXEC);
  }
  // Chosen before the fork, so that the copy is made once in the test process and not again in
  // each child. A test not run as root has no privileges to drop and uses the program as built.
  const std::string door =
      runAs == RunAs::Unprivileged && ::geteuid() == 0 ? DoorProgramForAnyone() : DoorProgram();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::setsid();
    // A terminal can be taken as the controlling one only by a session leader without one, hence
    // the setsid before it.
    if (line == DoorLine::LocalPty) ::ioctl(doors, TIOCSCTTY, 0);
    if (sysopTerminal >= 0) ::ioctl(sysopTerminal, TIOCSCTTY, 0);
    ::dup2(doors, 0);
    ::dup2(doors, 1);
    // The door's stderr goes to the pty on a local line and to /dev/null on a socket, unless
    // errorPath names a file or is "-", which puts it on the caller's line. The copies dup2 makes
    // are not close-on-exec, so 0, 1 and 2 survive the exec.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(line == DoorLine::LocalPty ? doors : null, 2);
    if (errorPath == "-") {
      ::dup2(doors, 2);
    } else if (!errorPath.empty()) {
      ::dup2(::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    }
    // Nothing else of the test's is the door's (the start pipe's other end least of all).
    if (startFd > 3) ::close_range(3, static_cast<unsigned>(startFd) - 1, 0);
    ::close_range(static_cast<unsigned>(startFd < 3 ? 3 : startFd + 1), ~0U, 0);
    // Holds the door until every write end of the start pipe is closed; bytes sent through it are
    // thrown away.
    if (startFd >= 0) {
      char byte;
      while (::read(startFd, &byte, 1) > 0) {
      }
      ::close(startFd);
    }
    // Groups go first and the user last, because after setuid the process may no longer change its
    // groups. Exit code 125 means this failed, 126 the chdir and 127 the exec.
    if (runAs == RunAs::Unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(125);
    }
    if (::chdir(doorDir.c_str()) != 0) ::_exit(126);
    ::execl(door.c_str(), door.c_str(), config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(doors);
  // The parent gives up its copies of the door's ends; while it held one, it would not see the
  // line end when the door goes.
  if (sysopTerminal >= 0) {
    ::close(sysopTerminal);
    ::fcntl(sysopFd_, F_SETFL, ::fcntl(sysopFd_, F_GETFL) | O_NONBLOCK);
  }
  ::fcntl(mine, F_SETFL, ::fcntl(mine, F_GETFL) | O_NONBLOCK);
  fd_ = mine;
}

DoorProcess::~DoorProcess() {
  // A child already reaped is left alone, since its pid may belong to another process by now.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) ::close(fd_);
  if (sysopFd_ >= 0) ::close(sysopFd_);
}

// First reads and drops what the door has drawn on the sysop's terminal, so that a full pty does
// not hold it up. The descriptor is non-blocking, so the loop ends once nothing is left.
bool DoorProcess::SendSysop(std::string_view keys) {
  if (sysopFd_ < 0) return false;
  char screen[65536];
  while (::read(sysopFd_, screen, sizeof screen) > 0) {
  }
  return ::write(sysopFd_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

bool DoorProcess::Send(std::string_view bytes) {
  // A door that takes nothing for this long has stopped reading its line.
  const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::seconds(30);
  // The deadline covers the whole call and is not renewed as bytes go out.
  size_t sent = 0;
  while (sent < bytes.size() && fd_ >= 0) {
    if (MsLeft(deadline) == 0) return false;
    const ssize_t n =
        ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A pty is no socket and refuses send, so its bytes go out through write. On a socket
    // MSG_NOSIGNAL turns a closed line into an error instead of a SIGPIPE that would end the
    // tests.
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t w = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
      if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
        Pump(1);
        continue;
      }
      if (w <= 0) return false;
      sent += static_cast<size_t>(w);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The door reads slower than we write: keep its output moving meanwhile.
      Pump(1);
      continue;
    }
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return sent == bytes.size();
}

// Waits up to ms for output and reads it once. False means the line is closed or has ended; true
// also covers a timeout, so a caller that wants to know whether bytes came must compare the size
// of received_.
bool DoorProcess::Pump(int ms) {
  if (fd_ < 0) return false;
  pollfd in{fd_, POLLIN, 0};
  if (::poll(&in, 1, ms) <= 0) return true;
  char buffer[65536];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    received_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  return false;  // end of the line (a pty gives EIO once the door is gone)
}

// Gives the offset just past the text, ready to be the next call's from. Each round searches again
// from the same offset, so a text split over two reads is found too.
size_t DoorProcess::WaitFor(std::string_view text, size_t from, int timeoutMs) {
  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t at = received_.find(text, from);
    if (at != std::string::npos) return at + text.size();
    const int left = MsLeft(deadline);
    if (left == 0 || !Pump(left)) {
      const size_t late = received_.find(text, from);
      return late == std::string::npos ? std::string::npos : late + text.size();
    }
  }
}

// Returns after quietMs without a byte, at the end of the line, or once timeoutMs is over, and
// does not say which.
void DoorProcess::WaitQuiet(int quietMs, int timeoutMs) {
  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (MsLeft(deadline) > 0) {
    const size_t before = received_.size();
    if (!Pump(quietMs)) return;
    if (received_.size() == before) return;
  }
}

// Only sends the signal; a later Wait reaps the door and gives 128 + 9 = 137.
void DoorProcess::Kill() {
  if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL);
}

void DoorProcess::HangUp() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  // From here on Send and Pump return false, while what was received can still be searched.
  fd_ = -1;
}

// The exit code, or 128 plus the signal number: a door ended by SIGSEGV (11) gives 139. At the
// timeout the door is killed and the answer is -1, also for later calls.
int DoorProcess::Wait(int timeoutMs) {
  if (ended_) return exitCode_;
  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      ended_ = true;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // What it sent before it went is still on the line.
      while (fd_ >= 0 && Pump(0)) {
        // Pump returns true for a silent line as well, so without this poll the loop would spin
        // for as long as something else held the line open.
        pollfd in{fd_, POLLIN, 0};
        if (::poll(&in, 1, 0) <= 0) break;
      }
      return exitCode_;
    }
    if (MsLeft(deadline) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      ended_ = true;
      exitCode_ = -1;
      return -1;
    }
    // Keep reading, so that the door is never held up by a full line.
    if (fd_ < 0 || !Pump(2)) ::usleep(1000);
  }
}

// Watches for the whole of ms unless the door ends sooner, and looks at least once even for 0.
bool DoorProcess::Running(int ms) {
  const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  do {
    if (ended_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid hands out the status only once, so it is stored here for a later Wait.
      ended_ = true;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      while (fd_ >= 0 && Pump(0)) {
        pollfd in{fd_, POLLIN, 0};
        if (::poll(&in, 1, 0) <= 0) break;
      }
      return false;
    }
    if (fd_ < 0 || !Pump(2)) ::usleep(1000);
  } while (MsLeft(deadline) > 0);
  return true;
}

// Reads the kernel's high-water mark, so it has to be called while the door runs; once it has
// ended there is no such line and the result is 0.
int64_t DoorProcess::PeakMemoryKiB() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

// The unfinished character is kept between calls, so one may be split over two reads. For E2 96 88
// the value grows from 2 to 2 * 64 + 22 = 150 and then 150 * 64 + 8 = 9608, U+2588, which is
// written as its CP437 byte. Characters without one show as '?'.
void TerminalScreen::Feed(std::string_view bytes) {
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (utf8Need_ > 0 && (byte & 0xC0) == 0x80) {
      utf8Char_ = (utf8Char_ << 6) | (byte & 0x3F);
      if (--utf8Need_ == 0) console_.Write(pc::UnicodeToCp437(utf8Char_).value_or('?'));
      continue;
    }
    // Any other byte drops an unfinished character and is then handled on its own; a stray
    // continuation byte matches no case below and is skipped.
    utf8Need_ = 0;
    if (byte < 0x80) {
      console_.Write(byte);
    } else if ((byte & 0xE0) == 0xC0) {
      utf8Char_ = byte & 0x1F;
      utf8Need_ = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      utf8Char_ = byte & 0x0F;
      utf8Need_ = 2;
    } else if ((byte & 0xF8) == 0xF0) {
      utf8Char_ = byte & 0x07;
      utf8Need_ = 3;
    }
  }
}

// Looks at one row at a time, so a text that wraps onto the next row is not found.
bool TerminalScreen::Contains(std::string_view text) const {
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    if (Row(row).find(text) != std::string::npos) return true;
  }
  return false;
}

std::string TerminalScreen::Text() const {
  std::string text;
  for (int row = 1; row <= pc::kScreenRows; ++row) text += Row(row) + "\n";
  return text;
}

// Only lines ended by CR LF are returned. "A\r\nB" gives "A" with whole false, as the B has no
// end; an empty file gives no lines and whole true.
std::vector<std::string> DropLines(const std::string& bytes, bool& whole) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = bytes.find("\r\n"); end != std::string::npos; end = bytes.find("\r\n", start)) {
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  whole = start == bytes.size();
  return lines;
}

std::string VaultRecord(const std::string& name, int16_t timeBalance, int32_t byteBalance,
                        int16_t fileBalance, int16_t entries, int32_t lastDate) {
  return rig::VaultRecordBytes(name, timeBalance, byteBalance, fileBalance, entries, lastDate);
}

// Bytes 30 and 31 hold the balance, low byte first: 2C 01 is 300 and FF FF is -1. The record must
// have at least 32 bytes.
int16_t RecordTimeBalance(const std::string& record) {
  return static_cast<int16_t>(static_cast<uint8_t>(record[30]) |
                              (static_cast<uint8_t>(record[31]) << 8));
}

int32_t TodayStamp() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  // Year, month and day as decimal digits, in local time: tm_year 100, tm_mon 1 and tm_mday 3 give
  // 20000203. tm_mon counts from 0.
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string WithoutEscapes(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // Steps over the '[' first, which itself lies between '@' and '~' and would end the scan at
      // once. The loop's own ++i then skips the final letter. An escape without '[' stays in the
      // text.
      i += 2;
      while (i < bytes.size() && !((bytes[i] >= '@' && bytes[i] <= '~'))) ++i;
      continue;
    }
    text += bytes[i];
  }
  return text;
}

}  // namespace e2e
