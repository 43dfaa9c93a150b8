/*
 * Runs a host in a child process, calls it over loopback telnet or from a tmux terminal, and reads
 * the files it works on. Host builds the arguments and Child forks with the output going to a log
 * file; the host's port is then read from that log, and a Caller connects to it. Caller::Pump
 * alone reads the socket: it answers telnet options and adds the text to received_, which Expect
 * searches from matched_ onwards. SteeredClock keeps its offset in memory shared across fork, so
 * it must be made before the Host that uses it.
 */
#include "e2e/hostrig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <thread>

#include "e2e/tmux.h"
#include "host/hostoptions.h"
#include "host/hostserver.h"

namespace e2e {
namespace {

// Unsigned here, to compare with received bytes. WILL to DONT are the consecutive values 251 to
// 254, and Pump's range test relies on that.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;

// Asks before it looks at the deadline, so a limit of zero still gets one try. After true the pid
// is released and must not be signalled again, as the system may reuse it.
bool Reaped(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Low byte first and signed: FF FF gives 65535, which becomes -1.
int16_t Get16(const uint8_t* at) {
  return static_cast<int16_t>(at[0] | (at[1] << 8));
}
// keepwell-host's arguments for a host on `dir` with the door beside it: telnet on any free
// port unless `extra` names only serial lines.
std::vector<std::string> HostArguments(const std::string& dir,
                                       const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--dir", dir, "--door", DoorProgram()};
  bool serialOnly = false;
  for (const std::string& arg : extra) serialOnly |= arg == "--tty";
  if (!serialOnly) {
    // Port 0 lets the system pick a free one, so hosts can run side by side; WaitForStart learns
    // the number from the log.
    args.push_back("--port");
    args.push_back("0");
  }
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The child's standard input from /dev/null, its output and errors to `logPath`, and `env`.
void SetUpChild(const std::string& logPath, const std::vector<std::string>& env) {
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  const int null = ::open("/dev/null", O_RDONLY);
  ::dup2(null, 0);
  ::dup2(log, 1);
  ::dup2(log, 2);
  // putenv keeps the pointer and makes no copy, so the strings must live on; they do, in the
  // child's own copy of the memory, until exec or exit. tzset follows so that a TZ set here also
  // holds for a body that runs without exec.
  for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
  ::tzset();
}

// Each byte is widened to unsigned before its shift, as a top byte of 128 or more would not fit an
// int shifted by 24. FE FF FF FF gives -2.
int32_t Get32(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                              (static_cast<uint32_t>(at[2]) << 16) |
                              (static_cast<uint32_t>(at[3]) << 24));
}

}  // namespace

// The pointer list is built before the fork and ends in the null that execv needs. execv does not
// search PATH, so argv[0] must be a path. Should it fail, _exit(127) ends the copy without running
// the test program's exit handlers.
Child::Child(const std::vector<std::string>& argv, const std::string& logPath,
             const std::vector<std::string>& env) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    SetUpChild(logPath, env);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork");
}

// Runs `body` in a copy of the test process, with its result as the exit status. Changes either
// side makes to ordinary memory after the fork are not seen by the other. _exit flushes no stdio
// buffers, so the body has to flush what it wants in the log.
Child::Child(const std::function<int()>& body, const std::string& logPath,
             const std::vector<std::string>& env) {
  pid_ = ::fork();
  if (pid_ == 0) {
    SetUpChild(logPath, env);
    ::_exit(body());
  }
  if (pid_ < 0) throw std::runtime_error("fork");
}

Child::~Child() {
  Stop();
}

// Reaps the child when it finds it ended, then forgets the pid so that Stop and Kill cannot signal
// a stranger that got the same number.
bool Child::Running() {
  if (pid_ <= 0) return false;
  if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return true;
  pid_ = -1;
  return false;
}

// True when the child went on SIGTERM within the limit or was gone already, false when it had to
// be killed. The exit status is not looked at. As the pid is forgotten either way, a second call
// returns true.
bool Child::Stop(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  const bool ended = Reaped(pid_, limit);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  return ended;
}

// Ends the child with no chance to tidy up, as a crash would, and waits until it is reaped.
void Child::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

SteeredClock::SteeredClock(std::time_t start) : start_(start), made_(host::Clock::now()) {
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) throw std::runtime_error("mmap");
  // An ordinary member would be copied by fork, and the child would never see it move. This
  // counter lies in a shared mapping, so Advance in the test changes what Now returns in the host.
  advancedMs_ = new (shared) std::atomic<int64_t>(0);
}

SteeredClock::~SteeredClock() {
  ::munmap(advancedMs_, sizeof(std::atomic<int64_t>));
}

host::Clock::time_point SteeredClock::Now() const {
  return host::Clock::now() + std::chrono::milliseconds(advancedMs_->load());
}

// Counts whole seconds from `start_`: with 5 seconds really passed and 60 advanced it is start_ +
// 65.
std::time_t SteeredClock::WallNow() const {
  return start_ + std::chrono::duration_cast<std::chrono::seconds>(Now() - made_).count();
}

// Advance wakes nobody who is asleep; a waiter that keeps to this limit looks at the clock again
// within about 50 ms.
std::optional<std::chrono::milliseconds> SteeredClock::LongestWait() const {
  return 50ms;
}

void SteeredClock::Advance(std::chrono::seconds by) {
  advancedMs_->fetch_add(std::chrono::duration_cast<std::chrono::milliseconds>(by).count());
}

Host::Host(const std::string& dir, const std::vector<std::string>& extra,
           const std::vector<std::string>& env)
    : dir_(dir),
      logPath_(dir + ".log"),
      child_(
          [&] {
            // A log of an earlier host on the same folder must not be read for this one.
            ::unlink((dir + ".log").c_str());
            std::vector<std::string> argv = HostArguments(dir, extra);
            // HostArguments leaves the program's name out because the other constructor hands the
            // same list to ParseHostOptions.
            argv.insert(argv.begin(), HostProgram());
            return argv;
          }(),
          dir + ".log", env) {
  WaitForStart();
}

Host::Host(const std::string& dir, const std::vector<std::string>& extra, const SteeredClock& clock,
           const std::vector<std::string>& env)
    : dir_(dir),
      logPath_(dir + ".log"),
      child_(
          [&]() -> std::function<int()> {
            ::unlink((dir + ".log").c_str());
            // The arguments are captured by value, as the lambda outlives this scope. The clock
            // goes by reference: the child has it at the same address, with its shared counter
            // behind it.
            return [args = HostArguments(dir, extra), &clock] {
              host::HostOptions options;
              if (!host::ParseHostOptions(args, options)) return 2;
              return host::RunHost(options, clock);
            };
          }(),
          dir + ".log", env) {
  WaitForStart();
}

void Host::WaitForStart() {
  // Until the host answers, or has ended because it cannot.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Returns without an error when the host has ended or ten seconds are over; port_ is then left
  // as it was, which a test should check. The listening line must be in the log by the time this
  // text is, since the port is looked for only once.
  while (Log().find("BBS in ") == std::string::npos) {
    if (!child_.Running() || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(20ms);
  }
  std::smatch match;
  // A named copy, because `match` points into the string it was found in.
  const std::string log = Log();
  if (std::regex_search(log, match, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"))) {
    port_ = std::stoi(match[1]);
  }
}

int64_t Host::PeakMemoryKiB() const {
  const auto lines = FileLines("/proc/" + std::to_string(child_.Pid()) + "/status");
  for (const std::string& line : lines) {
    // The kernel's high-water mark of resident memory, in KiB; stoll skips the blanks before the
    // number and stops at the unit. Without such a line the result is -1.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

std::string Host::Log() const {
  return bbs::ReadFile(logPath_);
}

// `from` is an offset into the log: pass its size from before an action to pass over older lines
// with the same text. The log is read at least once, even with no time to wait.
bool Host::WaitForLog(const std::string& text, std::chrono::milliseconds timeout,
                      size_t from) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string log = Log();
    if (log.size() > from && log.find(text, from) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

Caller::Caller(int port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  // Binding first lets a test choose which loopback address the call comes from; the port stays 0,
  // so the system picks it. A failure here throws, but a refused connection only sets ended_, for
  // Expect and HungUp to report.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    throw std::runtime_error("cannot call from " + from);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ended_ = true;
}

Caller::~Caller() {
  if (fd_ >= 0) ::close(fd_);
}

// Text already received stays, so Expect can still find it afterwards.
void Caller::HangUp() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ended_ = true;
}

// Doubles byte 255 so that the host takes it as data. MSG_NOSIGNAL keeps a closed connection from
// ending the test process with SIGPIPE.
void Caller::Send(const std::string& bytes) {
  if (fd_ < 0) return;
  std::string wire;
  for (char c : bytes) {
    wire += c;
    if (static_cast<uint8_t>(c) == kIac) wire += c;
  }
  [[maybe_unused]] const ssize_t put = ::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL);
}

// Sends `chunk` over and over, as raw bytes without doubling IAC, and reads nothing meanwhile, so
// the host's output piles up. It stops at `total`, when no room comes within `stall`, on an error,
// or when `more` says no, and returns the bytes sent.
size_t Caller::Flood(const std::string& chunk, size_t total, std::chrono::milliseconds stall,
                     const std::function<bool()>& more) {
  size_t sent = 0;
  size_t at = 0;  // in `chunk`
  while (fd_ >= 0 && sent < total) {
    pollfd fd{fd_, POLLOUT, 0};
    if (::poll(&fd, 1, static_cast<int>(stall.count())) <= 0) break;
    // A short send resumes in mid-chunk. With a chunk of 1000 and a total of 2500 the last piece
    // is 500, and `more` is asked twice, only after whole chunks.
    const size_t want = std::min(chunk.size() - at, total - sent);
    // poll promises some room, not room for all of it; a blocking send could wait longer than
    // `stall`.
    const ssize_t put = ::send(fd_, chunk.data() + at, want, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (put <= 0) break;
    sent += static_cast<size_t>(put);
    at += static_cast<size_t>(put);
    if (at == chunk.size()) {
      at = 0;
      if (!more()) break;
    }
  }
  return sent;
}

// Takes what has arrived within `timeout`; false when nothing came.
bool Caller::Pump(std::chrono::milliseconds timeout) {
  if (ended_) return false;
  pollfd fd{fd_, POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  std::string replies;
  for (ssize_t i = 0; i < got; ++i) {
    const auto b = static_cast<uint8_t>(buffer[i]);
    // parse_ outlives the call, since a command may be split between reads: 0 is data, 1 follows
    // an IAC, 2 awaits the option byte, 3 is inside a subnegotiation and 4 follows an IAC in
    // there. Zero bytes in data are dropped, which turns CR NUL into CR.
    switch (parse_) {
      case 0:
        if (b == kIac) {
          parse_ = 1;
        } else if (b != 0) {
          received_ += static_cast<char>(b);
        }
        break;
      case 1:
        if (b == kIac) {
          received_ += static_cast<char>(b);
          parse_ = 0;
        } else if (b >= kWill && b <= kDont) {
          command_ = b;
          parse_ = 2;
        } else {
          parse_ = b == kSb ? 3 : 0;
        }
        break;
      case 2: {
        // As telnet(1) does: binary and suppress go-ahead both ways, the host's echo.
        const bool wanted = b == 0 || b == 3 || (b == 1 && command_ == kWill);
        uint8_t answer = 0;
        // WILL 1 is answered with DO 1, but DO 1 with WONT 1: the host echoes, the caller does
        // not. WONT and DONT leave `answer` at 0 and get no reply.
        if (command_ == kDo) answer = wanted ? kWill : kWont;
        if (command_ == kWill) answer = wanted ? kDo : kDont;
        if (answer != 0) {
          replies += static_cast<char>(kIac);
          replies += static_cast<char>(answer);
          replies += static_cast<char>(b);
        }
        parse_ = 0;
        break;
      }
      case 3:
        if (b == kIac) parse_ = 4;
        break;
      case 4:
        // Only SE ends the subnegotiation; a doubled IAC inside it goes back to skipping.
        parse_ = b == kSe ? 0 : 3;
        break;
    }
  }
  if (!replies.empty()) {
    [[maybe_unused]] const ssize_t put = ::send(fd_, replies.data(), replies.size(), MSG_NOSIGNAL);
  }
  // True means that bytes came, even if they were all commands and received_ has not grown.
  return true;
}

// A match uses up everything before it too, so expected texts must be asked for in the order they
// arrive; a miss leaves matched_ in place. The search comes before the test of ended_, so text
// sent just before a hang-up is still found.
bool Caller::Expect(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const size_t at = received_.find(text, matched_);
    if (at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ended_) return false;
    Pump(left);
  }
}

// Has to keep reading, because the end shows only after all waiting bytes are taken. They stay in
// received_ for Expect.
bool Caller::HungUp(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ended_ && std::chrono::steady_clock::now() < deadline) Pump(50ms);
  return ended_;
}

// The name ends with a CR, but the two questions take a single key.
bool LogIn(Caller& caller, const std::string& name) {
  if (!caller.Expect("What is your name? ")) return false;
  caller.Send(name + "\r");
  if (!caller.Expect("Do you want ANSI colour?")) return false;
  caller.Send("n");
  if (!caller.Expect("Does your terminal want UTF-8?")) return false;
  caller.Send("n");
  return caller.Expect("Command: ");
}

// Returns an empty string on success and otherwise names the step that failed, for the test to
// print.
std::string LogInOnTerminal(const TmuxSession& terminal, const std::string& name, char ansi,
                            char utf8, EnterAfter enter) {
  if (!terminal.WaitFor("What is your name?")) return "no name prompt";
  terminal.Keys(name);
  terminal.Special("Enter");
  if (!terminal.WaitFor("Do you want ANSI colour?")) return "no ANSI question";
  terminal.Keys(std::string(1, ansi));
  if (enter == EnterAfter::Yes) terminal.Special("Enter");
  if (!terminal.WaitFor("Does your terminal want UTF-8?")) return "no UTF-8 question";
  terminal.Keys(std::string(1, utf8));
  if (enter == EnterAfter::Yes) terminal.Special("Enter");
  if (!terminal.WaitFor("Command:")) return "no menu";
  return "";
}

// For a log-in where the two questions are not expected: `found` is the text that must show in
// their place.
std::string LogInOnTerminal(const TmuxSession& terminal, const std::string& name,
                            const std::string& found) {
  if (!terminal.WaitFor("What is your name?")) return "no name prompt";
  terminal.Keys(name);
  terminal.Special("Enter");
  if (!terminal.WaitFor(found)) return "no " + found;
  if (!terminal.WaitFor("Command:")) return "no menu";
  return "";
}

// `command` is put inside single quotes of the shell line, so it must hold none itself. A report
// such as "\e[5;2R" is removed on its way in, so the program's question about the cursor gets no
// answer.
std::string WithoutCursorReports(const std::string& command) {
  // The program runs on a pty of socat's, behind a filter of the terminal's input. When the
  // terminal goes, the filter's end of file ends socat, whose pty's hang-up ends the program.
  return "stty raw -echo; perl -e '$| = 1; while (sysread(STDIN, my $b, 4096)) { "
         "$b =~ s/\\e\\[\\??\\d+;\\d+R//g; syswrite(STDOUT, $b) if length $b }' | "
         "socat -t0 - EXEC:'" +
         command + "',pty,setsid,ctty,raw,echo=0";
}

TempBbs::~TempBbs() {
  Shell("rm -rf " + root);
}

// Both conditions are tested on one capture of the screen. Waiting for `next` alone could be met
// by an older copy of it still on show.
bool WaitForChange(const TmuxSession& terminal, const std::string& text, const std::string& next) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string screen = terminal.Screen();
    if (screen.find(text) == std::string::npos && screen.find(next) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Starts and ends at the door's menu; `maximum` is the text that must show before the amount is
// typed. "Deposit Or Withdraw?" appears twice, hence the waits for a change: first for "Deposited"
// to go, then for the prompt itself.
std::string BankMinutes(const TmuxSession& terminal, int minutes, const std::string& maximum) {
  terminal.Keys("t");
  terminal.Special("Enter");
  if (!terminal.WaitFor("Deposit Or Withdraw?")) return "no vault prompt";
  terminal.Keys("d");
  terminal.Special("Enter");
  if (!terminal.WaitFor(maximum)) return "no " + maximum;
  terminal.Keys(std::to_string(minutes));
  terminal.Special("Enter");
  if (!terminal.WaitFor(std::to_string(minutes) + " Minute(s) Deposited...")) return "no deposit";
  terminal.Keys(" ");
  if (!WaitForChange(terminal, "Deposited", "Deposit Or Withdraw?")) return "no vault prompt again";
  terminal.Special("Enter");
  if (!WaitForChange(terminal, "Deposit Or Withdraw?", "Command [?] = Help :")) {
    return "no door menu after the vault";
  }
  return "";
}

std::vector<bbs::HostUser> ReadUsers(const std::string& dir) {
  const std::string bytes = bbs::ReadFile(dir + "/BBS/USERS.DAT");
  std::vector<bbs::HostUser> users;
  // Stops before a last record that is not whole.
  for (size_t at = 0; at + bbs::kUserRecordSize <= bytes.size(); at += bbs::kUserRecordSize) {
    users.push_back(bbs::HostUser::Decode(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
  }
  return users;
}

// Rewrites the whole file with the record at its end, so nothing else may write to it in the
// meantime.
void AddUser(const std::string& dir, const bbs::HostUser& user) {
  const auto record = user.Encode();
  std::string users = bbs::ReadFile(dir + "/BBS/USERS.DAT");
  users.append(reinterpret_cast<const char*>(record.data()), record.size());
  bbs::WriteFile(dir + "/BBS/USERS.DAT", users);
}

std::vector<VaultUser> ReadVaultUsers(const std::string& dir) {
  const std::string bytes = bbs::ReadFile(dir + "/DOOR/VAULTUSR.DAT");
  std::vector<VaultUser> users;
  // A record is 44 bytes: the name in 30, then fields of 2, 4, 2, 2 and 4 at offsets 30, 32, 36,
  // 38 and 40. They are read byte by byte, so neither alignment nor the machine's byte order
  // matters.
  for (size_t at = 0; at + 44 <= bytes.size(); at += 44) {
    const auto* record = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    VaultUser user;
    user.Name.assign(bytes, at, 30);
    while (!user.Name.empty() && user.Name.back() == ' ') user.Name.pop_back();
    user.TimeBalance = Get16(record + 30);
    user.ByteBalance = Get32(record + 32);
    user.FileBalance = Get16(record + 36);
    user.Entries = Get16(record + 38);
    user.LastDate = Get32(record + 40);
    users.push_back(user);
  }
  return users;
}

std::vector<std::string> FileLines(const std::string& path) {
  return bbs::TextLines(bbs::ReadFile(path));
}

}  // namespace e2e
