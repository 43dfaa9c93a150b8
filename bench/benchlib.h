// What the benchmarks share: a demo BBS for a remote caller, the built door started on a
// socketpair or a pty as a BBS starts it, the caller's end of that line, the processor time and
// peak memory of a running process, and the reference: a plain loop that polls the line without
// ever sleeping and echoes each byte (the floor for delay, the ceiling for processor use).
//
// Every benchmark program is also its own reference: started with "--reference MODE" it runs
// the plain loop on its standard input and output instead.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bbsfiles.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MicrosecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

inline std::string BinaryDir() { return KEEPWELL_BINARY_DIR; }

// The benchmark program itself, for starting its reference.
inline std::string SelfPath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("cannot find /proc/self/exe");
  return std::string(path, static_cast<size_t>(n));
}

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
  std::exit(1);
}

// A temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/kwbenchXXXXXX";
    if (::mkdtemp(pattern) == nullptr) Fail("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A demo BBS whose DOOR.SYS is a remote call on COM1, with an ANSI caller.
struct Bbs {
  std::string Root;
  std::string Config;   // the configuration file's path
  std::string DoorDir;  // the door's current directory
};

inline Bbs MakeRemoteBbs(const std::string& root, const std::string& callerName = "DEMO CALLER") {
  bbs::HostUser sysop;
  sysop.Name = "THE SYSOP";
  sysop.SecurityLevel = 100;
  bbs::HostUser caller;
  caller.Name = callerName;
  bbs::DropFile drop;
  drop.Port = 1;
  drop.UserName = callerName;
  drop.UserRecordNumber = 1;
  drop.MinutesLeft = 60;
  Bbs made;
  made.Root = root;
  made.Config = bbs::MakeBbs(root, {sysop, caller}, drop, true);
  made.DoorDir = root + "/DOOR";
  return made;
}

enum class Transport { SocketPair, Pty };

inline const char* TransportName(Transport transport) {
  return transport == Transport::SocketPair ? "socketpair" : "pty";
}

// A started process and the caller's end of its line.
struct Session {
  pid_t Pid = -1;
  int Fd = -1;  // the caller's end: a socket, or the pty's master
  std::string Received;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&& other) noexcept { *this = std::move(other); }
  Session& operator=(Session&& other) noexcept {
    std::swap(Pid, other.Pid);
    std::swap(Fd, other.Fd);
    std::swap(Received, other.Received);
    return *this;
  }
  ~Session() { Kill(); }

  // Ends the process for good (a benchmark that did not reach its end).
  void Kill() {
    if (Pid > 0) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
      Pid = -1;
    }
    if (Fd >= 0) {
      ::close(Fd);
      Fd = -1;
    }
  }

  // Waits for the process to end; its exit code, and its resource use in `usage`.
  int Wait(rusage* usage = nullptr, int timeoutMs = 10000) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
      rusage ru{};
      const pid_t done = ::wait4(Pid, &status, WNOHANG, &ru);
      if (done == Pid) {
        if (usage) *usage = ru;
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() >= deadline) Fail("a process did not end");
      // The caller keeps reading, so that the process is never held up by a full line.
      Drain(5);
    }
  }

  void Send(std::string_view bytes) const {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::write(Fd, bytes.data() + sent, bytes.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("cannot write to the line");
      sent += static_cast<size_t>(n);
    }
  }

  // Reads what has come within `timeoutMs`; false at the end of the line.
  bool Drain(int timeoutMs) {
    pollfd in{Fd, POLLIN, 0};
    if (::poll(&in, 1, timeoutMs) <= 0) return true;
    char buffer[65536];
    const ssize_t n = ::read(Fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    Received.append(buffer, static_cast<size_t>(n));
    return true;
  }

  // Reads until `marker` has come after `from` (an offset into Received); the offset just past
  // the marker, or fails after `timeoutMs`.
  size_t ReadUntil(std::string_view marker, size_t from, int timeoutMs = 10000) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t at = Received.find(marker, from);
      if (at != std::string::npos) return at + marker.size();
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) Fail("the line did not bring \"" + Printable(marker) + "\"");
      if (!Drain(left)) Fail("the line ended before \"" + Printable(marker) + "\"");
    }
  }

  // Reads until at least `count` bytes have come after `from`.
  void ReadCount(size_t from, size_t count, int timeoutMs = 10000) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Received.size() < from + count) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || !Drain(left)) Fail("the line brought too few bytes");
    }
  }

  static std::string Printable(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
      if (c >= 32 && c < 127) {
        text += c;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
        text += hex;
      }
    }
    return text;
  }
};

// Starts `argv` in `directory` with its standard input and output on a new line of the given
// kind, in a session of its own without a controlling terminal (as a BBS starts a door for a
// remote caller: the local screen is then kept in memory). Standard error goes to /dev/null.
inline Session Spawn(const std::vector<std::string>& argv, const std::string& directory,
                     Transport transport) {
  int callerFd = -1;
  int doorFd = -1;
  if (transport == Transport::SocketPair) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) Fail("socketpair");
    callerFd = fds[0];
    doorFd = fds[1];
  } else {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) Fail("openpty");
    // The caller's terminal program passes bytes as they are.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    callerFd = master;
    doorFd = slave;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    ::setsid();
    ::dup2(doorFd, 0);
    ::dup2(doorFd, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(doorFd);
  Session session;
  session.Pid = pid;
  session.Fd = callerFd;
  return session;
}

// The built door, or the one KEEPWELL_DOOR names (to compare builds).
inline std::string DoorProgram() {
  const char* chosen = std::getenv("KEEPWELL_DOOR");
  return chosen && *chosen ? chosen : BinaryDir() + "/keepwell";
}

inline Session SpawnDoor(const Bbs& bbs, Transport transport) {
  return Spawn({DoorProgram(), bbs.Config}, bbs.DoorDir, transport);
}

// The reference loop, started as this program with "--reference MODE [FILE]".
inline Session SpawnReference(Transport transport, const std::string& mode,
                              const std::string& file = "") {
  std::vector<std::string> argv = {SelfPath(), "--reference", mode};
  if (!file.empty()) argv.push_back(file);
  return Spawn(argv, "/", transport);
}

// The main menu's prompt, which ends every drawing of the menu for an ANSI caller.
inline constexpr std::string_view kMenuPromptEnd = "= Help : \x1b[0;1;37m";

// Processor time the process has used so far (all its threads), in nanoseconds.
inline int64_t ProcessorNs(pid_t pid) {
  int64_t total = 0;
  bool found = false;
  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = ::opendir(taskDir.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream in(taskDir + "/" + entry->d_name + "/schedstat");
      int64_t ns = 0;
      if (in >> ns) {
        total += ns;
        found = true;
      }
    }
    ::closedir(dir);
  }
  if (found) return total;
  // Without schedstat: user and system time in clock ticks.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  int64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return (utime + stime) * (1000000000LL / ::sysconf(_SC_CLK_TCK));
}

// The peak resident memory of a running process, in KiB.
inline int64_t PeakMemoryKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double at = fraction * static_cast<double>(values.size() - 1);
  const size_t low = static_cast<size_t>(at);
  const size_t high = std::min(low + 1, values.size() - 1);
  const double weight = at - static_cast<double>(low);
  return values[low] * (1 - weight) + values[high] * weight;
}

inline const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// --- The reference loop ---

// MODE echo: every byte read is written back. MODE hello: the same, after writing ESC[2J at
// once (the start-up reference). MODE reply FILE: every byte read is answered with the
// contents of FILE in one write (the delivery reference). The loop never sleeps: it polls its
// standard input without waiting, again and again, until the line ends.
inline int RunReference(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[2] : "echo";
  std::string reply;
  if (mode == "reply" && argc > 3) {
    std::ifstream in(argv[3], std::ios::binary);
    reply.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  if (::isatty(0)) {
    termios raw{};
    ::tcgetattr(0, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(0, TCSANOW, &raw);
  }
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  auto writeAll = [](const char* bytes, size_t count) {
    size_t sent = 0;
    while (sent < count) {
      const ssize_t n = ::write(1, bytes + sent, count - sent);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) std::exit(0);
      sent += static_cast<size_t>(n);
    }
  };
  if (mode == "hello") writeAll("\x1b[2J", 4);
  // "sleeping-echo" waits in poll for each byte, as any program that gives the processor up
  // must: the floor for the delay of such a program on this machine.
  const bool sleeps = mode == "sleeping-echo";
  char buffer[4096];
  for (;;) {
    if (sleeps) {
      pollfd in{0, POLLIN, 0};
      ::poll(&in, 1, -1);
    }
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n > 0) {
      if (mode == "reply") {
        for (ssize_t i = 0; i < n; ++i) writeAll(reply.data(), reply.size());
      } else {
        for (ssize_t i = 0; i < n; ++i) writeAll(buffer + i, 1);
      }
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return 0;
    }
  }
}

inline bool IsReference(int argc, char** argv) {
  return argc > 1 && std::string_view(argv[1]) == "--reference";
}

}  // namespace bench
