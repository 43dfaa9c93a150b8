// The stand-in host as the end-to-end tests run it: the built keepwell-host on a BBS in a
// temporary folder, answering on a free port of 127.0.0.1, and callers that speak telnet to
// it over a socket the way a client program does.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "e2e/tmux.h"
#include "host/bbsfiles.h"
#include "host/hostclock.h"

namespace e2e {

using namespace std::chrono_literals;

// A program the test started, its standard output and error in a file. When it goes it is
// asked to end (SIGTERM) and killed after a few seconds if it has not.
class Child {
 public:
  // `env`: NAME=VALUE settings added to the test's environment for the program.
  Child(const std::vector<std::string>& argv, const std::string& logPath,
        const std::vector<std::string>& env = {});
  // A child of this test's process that runs `body` and ends with what it gives back.
  Child(const std::function<int()>& body, const std::string& logPath,
        const std::vector<std::string>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t Pid() const { return pid_; }
  bool Running();  // false once it has ended (and is reaped)
  // Ends it and waits for it, at most `limit`; true when it ended by itself after SIGTERM.
  bool Stop(std::chrono::milliseconds limit = 5s);
  // kill -9, and waits for it.
  void Kill();

 private:
  pid_t pid_ = -1;
};

// The host's clock for a host run in a child of the test: the time of day starts at `start`
// and runs on with the steady clock, and the test moves both on at once with Advance, which
// the host sees within a twentieth of a second.
class SteeredClock final : public host::HostClock {
 public:
  explicit SteeredClock(std::time_t start);
  ~SteeredClock() override;
  SteeredClock(const SteeredClock&) = delete;
  SteeredClock& operator=(const SteeredClock&) = delete;

  host::Clock::time_point Now() const override;
  std::time_t WallNow() const override;
  std::optional<std::chrono::milliseconds> LongestWait() const override;
  void Advance(std::chrono::seconds by);

 private:
  std::time_t start_;
  host::Clock::time_point made_;
  std::atomic<int64_t>* advancedMs_;  // in memory the host's process shares
};

class Host {
 public:
  // keepwell-host --dir DIR --port 0 --door keepwell, and `extra`; `env` as for Child.
  explicit Host(const std::string& dir, const std::vector<std::string>& extra = {},
                const std::vector<std::string>& env = {});
  // The host's code run in a child of this test on `clock`, with the same options.
  Host(const std::string& dir, const std::vector<std::string>& extra, const SteeredClock& clock,
       const std::vector<std::string>& env = {});
  int Port() const { return port_; }
  pid_t Pid() const { return child_.Pid(); }
  // The host's peak resident memory so far, in KiB (VmHWM).
  int64_t PeakMemoryKiB() const;
  const std::string& Dir() const { return dir_; }
  std::string Log() const;
  // Waits until the log holds `text` (after `from` characters); false after `timeout`.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = 10s,
                  size_t from = 0) const;
  bool Stop() { return child_.Stop(); }
  // kill -9: the host ends without a word, as when the kernel's memory killer takes it.
  void Kill() { child_.Kill(); }

 private:
  void WaitForStart();

  std::string dir_;
  std::string logPath_;
  Child child_;
  int port_ = 0;
};

// A telnet caller on a socket: answers the host's option offers as a client program does,
// and keeps what the host sends, commands taken out.
class Caller {
 public:
  // A call from `from`, an address of 127.0.0.0/8 (each is the machine itself).
  explicit Caller(int port, const std::string& from = "127.0.0.1");
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  // Reads until `text` has come after the previous match; false on timeout or hang-up.
  bool Expect(const std::string& text, std::chrono::milliseconds timeout = 10s);
  void Send(const std::string& bytes);
  // Sends `chunk` over and over, never reading, until `total` bytes are sent, the host has
  // taken nothing for `stall`, or `more` says no (it is asked after each chunk). Gives back
  // the bytes sent.
  size_t Flood(const std::string& chunk, size_t total, std::chrono::milliseconds stall,
               const std::function<bool()>& more);
  // The caller hangs up.
  void HangUp();
  // The host has hung up (the connection ended) within `timeout`.
  bool HungUp(std::chrono::milliseconds timeout = 10s);
  // Everything received so far, and what came after the last match.
  const std::string& Received() const { return received_; }
  std::string Unmatched() const { return received_.substr(matched_); }

 private:
  bool Pump(std::chrono::milliseconds timeout);
  int fd_ = -1;
  bool ended_ = false;
  std::string received_;
  size_t matched_ = 0;
  int parse_ = 0;  // 0 data, 1 after IAC, 2 option, 3 subnegotiation, 4 IAC in it
  uint8_t command_ = 0;
};

// Logs `name` in from the host's first prompt to its menu, without ANSI and UTF-8.
bool LogIn(Caller& caller, const std::string& name);

// A folder for a host's BBS (`dir`, made by the host) and its log, removed with the object.
struct TempBbs {
  std::string root = TempDir();
  std::string dir = root + "/bbs";
  ~TempBbs();
};

enum class EnterAfter { No, Yes };

// In a terminal at the host's name prompt: `name`, then the keys `ansi` and `utf8` as the
// answers (each followed by Enter with EnterAfter::Yes), up to the host's menu: the host asks
// a terminal that gives no cursor report. Gives back what did not come, or nothing.
std::string LogInOnTerminal(const TmuxSession& terminal, const std::string& name, char ansi,
                            char utf8, EnterAfter enter = EnterAfter::No);
// The same for a terminal that reports its cursor, as tmux does: the host asks nothing and
// says what it found, `found` ("Your terminal: ANSI colour, UTF-8.").
std::string LogInOnTerminal(const TmuxSession& terminal, const std::string& name,
                            const std::string& found);
// `command` in a terminal that reports no cursor position: its cursor reports are taken out of
// what the terminal sends before the program reads it (a pty of its own behind a filter).
std::string WithoutCursorReports(const std::string& command);

// Waits until `text` has left the terminal's screen and `next` is on it.
bool WaitForChange(const TmuxSession& terminal, const std::string& text, const std::string& next);
// At the door's menu on `terminal`: T, D, `minutes` into the Time Vault (the screen shows
// `maximum` first), a key, and back to the door's menu. Gives back what did not come, or
// nothing.
std::string BankMinutes(const TmuxSession& terminal, int minutes, const std::string& maximum);

// The records of USERS.DAT, record 0 first.
std::vector<bbs::HostUser> ReadUsers(const std::string& dir);
// Appends a record to the USERS.DAT of a host's BBS that no host runs on.
void AddUser(const std::string& dir, const bbs::HostUser& user);

// The door's own records in VAULTUSR.DAT.
struct VaultUser {
  std::string Name;
  int16_t TimeBalance = 0;
  int32_t ByteBalance = 0;
  int16_t FileBalance = 0;
  int16_t Entries = 0;
  int32_t LastDate = 0;
};
std::vector<VaultUser> ReadVaultUsers(const std::string& dir);

// The lines of a text file, line ends taken off.
std::vector<std::string> FileLines(const std::string& path);

}  // namespace e2e
