// What the benchmarks share: a demo BBS for a remote caller, the door started on a socketpair or
// a pty as a BBS starts it, headless or with the sysop's console beside, the caller's end of that
// line, the processor time, wake-ups and peak memory of a running process, and the reference
// every figure is a ratio to: the sleeping C loop (reference_loop.c), started and measured in
// exactly the same way as the door, in the same run, by turns with it, so that both meet the
// same load of the machine. Each figure that has a goal is also written, as one line of
// "goal|figure|door|loop|ratio|spread|target|verdict", to the file KEEPWELL_BENCH_GOALS names
// (tools/bench prints them together at the end).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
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

#include "host/bbsfiles.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MicrosecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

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

// The sysop's console: none (headless, as a BBS with no screen of its own starts the door), or
// a pty of 80 x 25 as the door's controlling terminal, read by a process of its own as a
// terminal program reads it.
enum class Console { Absent, Present };

inline const char* ConsoleName(Console console) {
  return console == Console::Present ? "the sysop's console present" : "headless";
}

// A started process and the caller's end of its line.
struct Session {
  pid_t Pid = -1;
  int Fd = -1;            // the caller's end: a socket, or the pty's master
  pid_t ConsolePid = -1;  // the sysop's terminal program, reading the console, or -1
  std::string Received;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&& other) noexcept { *this = std::move(other); }
  Session& operator=(Session&& other) noexcept {
    std::swap(Pid, other.Pid);
    std::swap(Fd, other.Fd);
    std::swap(ConsolePid, other.ConsolePid);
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
    EndConsole();
  }

  // The sysop's terminal program goes once the door has ended.
  void EndConsole() {
    if (ConsolePid > 0) {
      ::kill(ConsolePid, SIGKILL);
      ::waitpid(ConsolePid, nullptr, 0);
      ConsolePid = -1;
    }
  }

  // Waits for the process to end; its exit code. With `peakKiB`, the process's peak resident
  // set is read every millisecond until it ends, and the last reading kept there (the peak
  // that wait4's ru_maxrss gives is no use: it counts the forked copy of this program before
  // the exec).
  int Wait(int64_t* peakKiB = nullptr, int timeoutMs = 10000);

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

// The peak resident memory of a running process, in KiB (0 once it has ended).
inline int64_t PeakMemoryKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

// How often the process has gone to sleep so far (its voluntary context switches, all its
// threads): each wake-up of a waiting program ends in one.
inline int64_t Sleeps(pid_t pid) {
  int64_t total = 0;
  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = ::opendir(taskDir.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream in(taskDir + "/" + entry->d_name + "/status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoll(line.substr(24));
      }
    }
    ::closedir(dir);
  }
  return total;
}

inline int Session::Wait(int64_t* peakKiB, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    if (peakKiB != nullptr) {
      const int64_t peak = PeakMemoryKiB(Pid);
      if (peak > 0) *peakKiB = peak;
    }
    const pid_t done = ::waitpid(Pid, &status, WNOHANG);
    if (done == Pid) {
      Pid = -1;
      EndConsole();
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) Fail("a process did not end");
    // The caller keeps reading, so that the process is never held up by a full line.
    Drain(peakKiB != nullptr ? 1 : 5);
  }
}

// Starts `argv` in `directory` with its standard input and output on a new line of the given
// kind, in a session of its own: without a controlling terminal (as a BBS starts a door for a
// remote caller: the local screen is then kept in memory), or with the sysop's console as its
// controlling terminal. Standard error goes to /dev/null.
inline Session Spawn(const std::vector<std::string>& argv, const std::string& directory,
                     Transport transport, Console console = Console::Absent) {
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
  int consoleFd = -1;
  int consoleTerminal = -1;
  if (console == Console::Present) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&consoleFd, &consoleTerminal, nullptr, nullptr, &size) != 0) Fail("openpty");
    ::fcntl(consoleFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(consoleTerminal, F_SETFD, FD_CLOEXEC);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    ::setsid();
    if (consoleTerminal >= 0) ::ioctl(consoleTerminal, TIOCSCTTY, 0);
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
  if (consoleTerminal >= 0) {
    // The sysop's terminal program: reads the console until it is ended with the door. It
    // holds the console's other side open too, so that the console is never hung up meanwhile.
    session.ConsolePid = ::fork();
    if (session.ConsolePid < 0) Fail("fork");
    if (session.ConsolePid == 0) {
      char screen[65536];
      while (::read(consoleFd, screen, sizeof screen) > 0) {
      }
      ::_exit(0);
    }
    ::close(consoleTerminal);
    ::close(consoleFd);
  }
  return session;
}

// Where the scheduler puts a program, and the kernel's workers that carry a pty's bytes, moves
// a reply's time by a third either way: two copies of the same C loop, each left where the
// scheduler put it, measured 0.88 to 1.43 times each other's echo over a pty in this project's
// virtual machine, and 0.97 to 1.00 on one processor. So the benchmarks that time replies put
// the door and the loop on one and the same processor, and themselves, the caller, on another
// (where the system lets them choose): both meet the same placement, and each still sleeps
// between keys as it would anywhere.
struct Placement {
  int Caller = -1;    // this benchmark
  int Programs = -1;  // the door and the loop
};

inline const Placement& ThePlacement() {
  static const Placement chosen = [] {
    Placement placement;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int here = ::sched_getcpu();
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || here < 0 ||
        !CPU_ISSET(here, &allowed)) {
      return placement;
    }
    placement.Caller = placement.Programs = here;
    for (int step = 1; step < CPU_SETSIZE; ++step) {
      const int next = (here + step) % CPU_SETSIZE;
      if (CPU_ISSET(next, &allowed)) {
        placement.Programs = next;
        break;
      }
    }
    cpu_set_t caller;
    CPU_ZERO(&caller);
    CPU_SET(placement.Caller, &caller);
    ::sched_setaffinity(0, sizeof caller, &caller);
    return placement;
  }();
  return chosen;
}

// Puts a started door or loop on the programs' processor (ThePlacement).
inline void Place(const Session& program) {
  const Placement& placement = ThePlacement();
  if (placement.Programs < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(placement.Programs, &set);
  ::sched_setaffinity(program.Pid, sizeof set, &set);
}

// The door the figures are of: the one KEEPWELL_DOOR names (tools/bench names the build the
// README installs), else the door built beside the benchmarks.
inline std::string DoorProgram() {
  const char* chosen = std::getenv("KEEPWELL_DOOR");
  return chosen && *chosen ? chosen : KEEPWELL_DOOR_PROGRAM;
}

inline Session SpawnDoor(const Bbs& bbs, Transport transport, Console console = Console::Absent) {
  return Spawn({DoorProgram(), bbs.Config}, bbs.DoorDir, transport, console);
}

// The sleeping C loop, built beside the door: reference_loop MODE [FILE...].
inline Session SpawnLoop(Transport transport, const std::vector<std::string>& args = {"echo"}) {
  std::vector<std::string> argv = {KEEPWELL_REFERENCE_LOOP_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(argv, "/", transport);
}

// The loop's prompt, its first bytes on the line.
inline constexpr std::string_view kLoopPrompt = "Command? ";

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

inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double at = fraction * static_cast<double>(values.size() - 1);
  const size_t low = static_cast<size_t>(at);
  const size_t high = std::min(low + 1, values.size() - 1);
  const double weight = at - static_cast<double>(low);
  return values[low] * (1 - weight) + values[high] * weight;
}

inline const char* Verdict(bool met) {
  return met ? "met" : "MISSED";
}

// "lowest-highest" of a list of figures, with `format`.
inline std::string SpreadOf(std::vector<double> values, const char* format = "%.2f") {
  if (values.empty()) return "-";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, format, *low);
  std::string spread = text;
  std::snprintf(text, sizeof text, format, *high);
  return spread + "-" + text;
}

// The ratio of two lists round by round.
inline std::vector<double> RatiosOf(const std::vector<double>& door,
                                    const std::vector<double>& loop) {
  std::vector<double> ratios;
  for (size_t i = 0; i < door.size() && i < loop.size(); ++i) {
    if (loop[i] > 0) ratios.push_back(door[i] / loop[i]);
  }
  return ratios;
}

// The samples of one figure, taken in rounds: the median and 99th percentile over all of them,
// and the spread of the rounds' own medians and 99th percentiles (no round is left out).
class Rounds {
 public:
  void StartRound() { rounds_.emplace_back(); }
  void Add(double value) {
    if (rounds_.empty()) StartRound();
    rounds_.back().push_back(value);
    all_.push_back(value);
  }
  size_t Count() const { return all_.size(); }
  double Median() const { return Percentile(all_, 0.5); }
  double P99() const { return Percentile(all_, 0.99); }
  double Worst() const { return all_.empty() ? 0 : *std::max_element(all_.begin(), all_.end()); }
  // The 99th percentile, or, over fewer than 100 samples, the worst; named as what it is.
  bool HasP99() const { return all_.size() >= 100; }
  double P99OrWorst() const { return HasP99() ? P99() : Worst(); }
  std::string P99Name() const {
    return HasP99() ? "99th percentile" : "worst of " + std::to_string(all_.size());
  }
  // "lowest-highest" of the rounds' medians, or of their 99th percentiles.
  std::string MedianSpread(const char* format = "%.0f") const { return Spread(0.5, format); }
  std::string P99Spread(const char* format = "%.0f") const { return Spread(0.99, format); }
  // Each round's median, or another percentile of each round.
  std::vector<double> RoundMedians() const { return RoundPercentiles(0.5); }
  std::vector<double> RoundPercentiles(double fraction) const {
    std::vector<double> each;
    for (const std::vector<double>& round : rounds_) each.push_back(Percentile(round, fraction));
    return each;
  }

 private:
  std::string Spread(double fraction, const char* format) const {
    return SpreadOf(RoundPercentiles(fraction), format);
  }

  std::vector<std::vector<double>> rounds_;
  std::vector<double> all_;
};

// "1.07x (goal <= 1.15x: met)", the door's figure over the loop's.
inline std::string Ratio(double door, double loop, double goal = 0) {
  char text[96];
  const double ratio = loop > 0 ? door / loop : 0;
  if (goal > 0) {
    std::snprintf(text, sizeof text, "%.2fx (goal <= %.2fx: %s)", ratio, goal,
                  Verdict(loop > 0 && ratio <= goal));
  } else {
    std::snprintf(text, sizeof text, "%.2fx", ratio);
  }
  return text;
}

// A figure with a goal, for tools/bench's table of goals: the door's figure and the loop's as
// texts, the ratio (or the figure itself where no ratio is taken) against the target, and the
// spread over the rounds.
inline void Goal(const std::string& name, const std::string& door, const std::string& loop,
                 double value, double target, const std::string& spread, const char* unit = "x") {
  const bool met = value <= target;
  const char* path = std::getenv("KEEPWELL_BENCH_GOALS");
  if (path == nullptr || *path == '\0') return;
  std::ofstream out(path, std::ios::app);
  char figure[64], goal[64];
  std::snprintf(figure, sizeof figure, "%.2f%s", value, unit);
  std::snprintf(goal, sizeof goal, "<= %.2f%s", target, unit);
  out << name << '|' << door << '|' << loop << '|' << figure << '|' << spread << '|' << goal << '|'
      << Verdict(met) << '\n';
}

// The machine's load, for reading the figures: other work on it delays every wake-up.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

}  // namespace bench
