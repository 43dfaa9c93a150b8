/*
 * Runs the whole BBS in one thread around a single poll loop, which watches a signal descriptor, a
 * loopback telnet socket, the callers' lines and the doors' lines. A caller's bytes are decoded
 * and go either to the prompts and the menu or, while the door runs, into a buffer for the door;
 * whatever the host or a telnet caller's door says is encoded into an output buffer that the loop
 * drains. A serial line is handed to the door itself instead. Signals must be blocked before a
 * door is started, and a door run is settled when the door has exited and its line to the host is
 * closed. Time is kept in minutes per call and written back to the caller's user record.
 */
#include "lib/hostserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "lib/hostcharset.h"
#include "lib/hosttelnet.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kHighWater = 256 * 1024;   // bytes held for one side before reading stops
constexpr auto kDoorLineGrace = 2s;         // after the door's exit, for its last output
// Both limits count from the moment of the drop, so the kill comes 10 seconds after SIGTERM, not
// 20.
constexpr auto kHangUpTerm = 10s;           // a door still running this long after a drop...
constexpr auto kHangUpKill = 20s;           // ...is ended, and then killed
constexpr int16_t kSysopLevel = 100;        // the sysop's security level
constexpr auto kFlushLimit = 5s;            // for the last words to a caller who is leaving
constexpr auto kSerialRetry = 1s;           // between attempts to open a serial line
constexpr auto kDtrDrop = 1s;               // DTR off when the host hangs up a serial line
constexpr int32_t kDownloadBytes = 100000;  // the sample download
constexpr int32_t kLineRate = 38400;

// The attribute lets the compiler check the arguments against the format string.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  // A longer message is cut to 511 characters, as vsnprintf keeps room for the closing zero.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "keepwell-host: %s\n", text);
}

// The flag belongs to the open file, not to the descriptor, so a door that inherits a serial line
// shares it. That is why StartDoor turns it off before the fork and FinishDoor turns it on again.
void SetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// False when the descriptor is no terminal or does not take the settings; OpenSerial then treats
// the line as not open and tries again later.
bool RawTty(int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return false;
  ::cfmakeraw(&mode);
  // CLOCAL keeps the modem's carrier signal from governing the line, and CREAD switches the
  // receiver on.
  mode.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&mode, B38400);
  ::cfsetospeed(&mode, B38400);
  return ::tcsetattr(fd, TCSANOW, &mode) == 0;
}

// A telnet call is made by Accept and erased when it is over. A serial line keeps one Call for as
// long as the host runs and uses it again for the next caller.
enum class LineKind { Telnet, Serial };

// The usual way is AskName, AskAnsi, AskUtf8 (telnet only), Menu, then InDoor and back to Menu,
// and at last Closing. A serial line returns to WaitingForCall afterwards, while a telnet call
// stays in Closing until Run erases it.
enum class Stage {
  WaitingForCall,  // a serial line between calls
  AskName,
  AskAnsi,
  AskUtf8,
  Menu,
  InDoor,
  Closing,  // the last words are on their way; then the line is hung up
};

// One line and its caller, with all that the loop needs to go on after any wait. Descriptors are
// -1 when closed, and DoorPid is -1 when no door is left to settle.
struct Call {
  LineKind Kind = LineKind::Telnet;
  int Fd = -1;
  int Node = 0;
  std::string From;  // the caller's address, or the serial line's path
  Stage At = Stage::AskName;

  TelnetCodec Telnet;
  Utf8ToCp437 FromUtf8;
  ClearScreenHome Home;
  bool Ansi = true;
  bool Utf8 = false;
  std::string Out;     // on its way to the caller, as on the wire
  std::string ToDoor;  // on its way to the door
  std::string Field;   // the answer being typed
  // Renewed by BeginCall, by Keys and on the return from the door. It is not looked at while the
  // door runs.
  Clock::time_point IdleDeadline;
  // Set by HangUp and counted only in Closing: a caller who does not take the last words is cut
  // off then.
  Clock::time_point FlushDeadline;

  // The caller, once logged in.
  int32_t UserNumber = -1;
  // A copy made at login. The record in USERS.DAT can move on without it, so changes go through
  // UserFile::Update and ShowMenu reads the download counters again.
  bbs::HostUser User;
  // The stamp of the call before this one, kept because the drop file needs it after StartCall has
  // worked on the record.
  int32_t PreviousCall = 0;
  // Stays fixed during the call; the time left is worked out from it, the credit and the clock.
  int MinutesAtLogon = 0;
  int Credit = 0;  // minutes the door gave or took, all door runs of this call
  Clock::time_point LogonTime;

  // The door, while it runs.
  pid_t DoorPid = -1;
  int DoorFd = -1;  // the host's end of the door's line (telnet)
  // The exit status has been collected, but DoorPid stays set until FinishDoor has read the time
  // credit.
  bool DoorExited = false;
  // The raw status from waitpid, to be read with WIFEXITED and its kin.
  int DoorStatus = 0;
  Clock::time_point DoorExitedAt;
  bool Dropped = false;  // the caller hung up while the door ran
  Clock::time_point DroppedAt;
  int Signalled = 0;  // 0, then SIGTERM, then SIGKILL sent after a drop

  // A serial line: its path and the time of the next attempt to open it.
  std::string SerialPath;
  // Set after a failed open or after the line was lost; empty while no attempt is due.
  std::optional<Clock::time_point> ReopenAt;
  std::optional<Clock::time_point> RaiseDtrAt;

  bool LoggedIn() const { return UserNumber >= 0; }
  // Whole minutes used are taken off, so a started minute costs nothing yet. With 60 minutes at
  // logon, a credit of -15 and 659 seconds gone, 659 / 60 is 10 and 35 minutes are left. The
  // result can be negative, and callers clamp or test it.
  int MinutesLeft(Clock::time_point now) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - LogonTime).count();
    return MinutesAtLogon + Credit - static_cast<int>(elapsed / 60);
  }
  // The moment at which MinutesLeft reaches 0: 60 minutes with a credit of -15 give 2700 seconds
  // after logon. A negative sum counts as 0, so the time is then up at logon itself.
  Clock::time_point TimeUpAt() const {
    return LogonTime + std::chrono::seconds(60LL * std::max(0, MinutesAtLogon + Credit));
  }
};

// Owns the directory, the descriptors and the calls. Its handlers run one after another in the
// loop's thread, so the state needs no locks; only USERS.DAT is shared with the doors.
class Server {
 public:
  Server(const HostOptions& options, BbsDirectory bbsDir)
      : options_(options), bbs_(std::move(bbsDir)), users_(bbs_.UsersPath()) {}
  ~Server();
  int Run();

 private:
  void Listen();
  void OpenSignals();
  int PollTimeoutMs(Clock::time_point now) const;
  void Accept();
  void OnSignal();
  void Reap();
  void OnTimers(Call& call, Clock::time_point now);
  void Dispatch(Call& call, int fd, short got, bool door);
  void Recover(Call& call, const std::exception& error);

  void ReadCaller(Call& call);
  void WriteCaller(Call& call);
  void ReadDoor(Call& call);
  void WriteDoor(Call& call);
  void Keys(Call& call, const std::string& keys);

  void Send(Call& call, const std::string& text);
  void BeginCall(Call& call);
  void AskName(Call& call);
  void Login(Call& call, const std::string& name);
  void AskAnsi(Call& call);
  void AskUtf8(Call& call);
  void ShowMenu(Call& call);
  void MenuKey(Call& call, char key);
  void Download(Call& call);
  void StartDoor(Call& call);
  void FinishDoor(Call& call);
  void SaveTime(Call& call);
  void HangUp(Call& call, const std::string& lastWords);
  void CallerHungUp(Call& call);
  void EndCall(Call& call);
  void OpenSerial(Call& call);
  void CloseLine(Call& call);
  bool FlushSerial(Call& call);

  // A reference: the options must outlive the server, as they do in RunHost.
  const HostOptions& options_;
  // Declared before users_ because members are built in this order and users_ takes its path from
  // here.
  BbsDirectory bbs_;
  UserFile users_;
  std::string bbsName_;
  // -1 without a telnet port and again once the host is stopping.
  int listenFd_ = -1;
  int signalFd_ = -1;
  // The signal mask from before OpenSignals, given back to each door before it is executed and to
  // the process at the end.
  sigset_t oldMask_{};
  // Held by pointer so that a Call keeps its address when Accept adds another: the slots of the
  // running poll round point straight at the calls.
  std::vector<std::unique_ptr<Call>> calls_;
  int firstTelnetNode_ = 1;
  // Entry 0 is unused, as nodes count from 1. Serial nodes are marked once and stay so; only
  // telnet nodes are given out and freed.
  std::vector<bool> busy_;  // by node number
  bool stopping_ = false;
  Clock::time_point stopDeadline_;
};

// Closes what is still open and then restores the signal mask. Run has waited for the doors by the
// time it returns normally.
Server::~Server() {
  if (listenFd_ >= 0) ::close(listenFd_);
  if (signalFd_ >= 0) ::close(signalFd_);
  for (auto& call : calls_) {
    if (call->Fd >= 0) ::close(call->Fd);
    if (call->DoorFd >= 0) ::close(call->DoorFd);
  }
  ::sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
}

// Blocks the signals and has them arrive as readable data on signalFd_, so they are handled
// between other events and never in the middle of one. They must be blocked before the first fork,
// or a door's exit could go unnoticed.
void Server::OpenSignals() {
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&mask, sig);
  ::sigprocmask(SIG_BLOCK, &mask, &oldMask_);
  signalFd_ = ::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd_ < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
  ::signal(SIGPIPE, SIG_IGN);
}

// Run calls this only when a port is set, so the option can be dereferenced here.
void Server::Listen() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Only the loopback address is bound, so calls come from this machine.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(*options_.Port));
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot answer on 127.0.0.1:" + std::to_string(*options_.Port) + ": " +
                             std::strerror(errno));
  }
  if (::listen(listenFd_, 16) != 0) {
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  }
  // Asks for the port really bound, which differs from the option when that is 0 and the system
  // picks one.
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  Log("listening on 127.0.0.1:%d with %d telnet nodes", ntohs(address.sin_port),
      options_.TelnetNodes);
}

// Serves until a stop signal has come and the doors and last words are done. Any failure during
// the start is thrown to RunHost.
int Server::Run() {
  OpenSignals();
  bbsName_ = bbs_.BbsName();
  const int serialCount = static_cast<int>(options_.SerialLines.size());
  // Serial lines take the lowest numbers. Two serial lines and four telnet nodes give serial nodes
  // 1 and 2, telnet nodes 3 to 6, and seven entries in busy_.
  firstTelnetNode_ = serialCount + 1;
  const int nodes = serialCount + (options_.Port ? options_.TelnetNodes : 0);
  busy_.assign(static_cast<size_t>(nodes + 1), false);
  for (int node = 1; node <= nodes; ++node) bbs_.PrepareNode(node);
  // The Call exists even if its line cannot be opened yet, since OpenSerial then sets a time for
  // the next attempt.
  for (int i = 0; i < serialCount; ++i) {
    auto call = std::make_unique<Call>();
    call->Kind = LineKind::Serial;
    call->Node = i + 1;
    call->SerialPath = options_.SerialLines[static_cast<size_t>(i)];
    call->From = call->SerialPath;
    call->At = Stage::WaitingForCall;
    busy_[static_cast<size_t>(call->Node)] = true;
    OpenSerial(*call);
    calls_.push_back(std::move(call));
  }
  if (options_.Port) Listen();
  Log("BBS in %s, door %s", bbs_.Root().c_str(), options_.DoorProgram.c_str());

  // fds and slots are built side by side, entry for entry, and afresh each round, because lines
  // open and close in between.
  std::vector<pollfd> fds;
  // What each entry of `fds` stands for.
  struct Slot {
    // Null for the signal descriptor and the listening socket, which belong to no call.
    Call* Of;
    // Tells which of a call's two descriptors the entry is; it has no meaning where Of is null.
    bool Door;
  };
  std::vector<Slot> slots;
  for (;;) {
    // While stopping, the loop goes on as usual so that doors can end and last words can leave.
    if (stopping_) {
      const bool doorsRunning =
          std::any_of(calls_.begin(), calls_.end(), [](const auto& c) { return c->DoorPid > 0; });
      const bool flushing = std::any_of(calls_.begin(), calls_.end(), [](const auto& c) {
        return c->At == Stage::Closing && c->Fd >= 0;
      });
      if (!doorsRunning && !flushing) break;
      // The patience is over: the remaining doors are killed and waited for here, so that none is
      // left running behind the host.
      if (Clock::now() >= stopDeadline_) {
        for (auto& call : calls_) {
          if (call->DoorPid > 0) ::kill(call->DoorPid, SIGKILL);
        }
        while (std::any_of(calls_.begin(), calls_.end(),
                           [](const auto& c) { return c->DoorPid > 0; })) {
          const pid_t pid = ::waitpid(-1, nullptr, 0);
          // An error means there is no child left to wait for.
          if (pid < 0) break;
          for (auto& call : calls_) {
            if (call->DoorPid == pid) call->DoorPid = -1;
          }
        }
        break;
      }
    }
    fds.clear();
    slots.clear();
    fds.push_back({signalFd_, POLLIN, 0});
    slots.push_back({nullptr, false});
    if (listenFd_ >= 0 && !stopping_) {
      fds.push_back({listenFd_, POLLIN, 0});
      slots.push_back({nullptr, true});
    }
    for (auto& callPtr : calls_) {
      Call& call = *callPtr;
      // A serial line is the door's own while the door runs.
      const bool lineToDoor = call.Kind == LineKind::Serial && call.At == Stage::InDoor;
      if (call.Fd >= 0 && !lineToDoor) {
        short events = 0;
        // A closing call is not read any more; its last words only have to leave. With no events
        // asked for, poll still reports a hang-up or an error.
        if (call.At != Stage::Closing && call.ToDoor.size() < kHighWater) events |= POLLIN;
        if (!call.Out.empty()) events |= POLLOUT;
        // With nothing left to send, the line is still watched for writing, so that WriteCaller
        // gets its turn and ends the call.
        if (events == 0 && call.At == Stage::Closing) events = POLLOUT;
        fds.push_back({call.Fd, events, 0});
        slots.push_back({&call, false});
      }
      if (call.DoorFd >= 0) {
        short events = 0;
        // Holding back here passes a slow caller's pace on to the door.
        if (call.Out.size() < kHighWater) events |= POLLIN;
        if (!call.ToDoor.empty()) events |= POLLOUT;
        fds.push_back({call.DoorFd, events, 0});
        slots.push_back({&call, true});
      }
    }
    const int ready = ::poll(fds.data(), fds.size(), PollTimeoutMs(Clock::now()));
    // An interrupted poll is no failure: the events are skipped this round and the timers still
    // run.
    if (ready < 0 && errno != EINTR)
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    if (ready > 0) {
      // Handlers may close descriptors or add calls during this pass. No call is erased before it
      // is over, so the pointers in slots hold.
      for (size_t i = 0; i < fds.size(); ++i) {
        const short got = fds[i].revents;
        if (got == 0) continue;
        Call* call = slots[i].Of;
        if (call == nullptr) {
          if (fds[i].fd == signalFd_) {
            OnSignal();
          } else {
            Accept();
          }
          continue;
        }
        // A failure in one call is settled with that call and leaves the others running.
        try {
          Dispatch(*call, fds[i].fd, got, slots[i].Door);
        } catch (const std::exception& error) {
          Recover(*call, error);
        }
      }
    }
    // Timers are checked after every wake-up, not only after a timeout, so a busy line cannot put
    // off another call's deadline.
    for (auto& call : calls_) {
      try {
        OnTimers(*call, Clock::now());
      } catch (const std::exception& error) {
        Recover(*call, error);
      }
    }
    // Calls that have ended for good.
    std::erase_if(calls_, [](const auto& c) {
      // A telnet call whose caller has gone is kept while DoorPid is set, since FinishDoor has yet
      // to save the time. Serial calls stay for the next caller.
      return c->Kind == LineKind::Telnet && c->Fd < 0 && c->DoorPid < 0;
    });
  }
  Log("stopped");
  return 0;
}

// Passes one poll result to the reader and writer of the right descriptor. After each step the
// descriptor is compared again, as the step may have ended the call.
void Server::Dispatch(Call& call, int fd, short got, bool door) {
  // An earlier entry of this round may have closed the descriptor.
  if (door) {
    if (call.DoorFd != fd) return;
    if (got & POLLOUT) WriteDoor(call);
    if (call.DoorFd == fd && (got & (POLLIN | POLLHUP | POLLERR))) ReadDoor(call);
    return;
  }
  if (call.Fd != fd) return;
  if (got & POLLOUT) WriteCaller(call);
  if (call.Fd != fd) return;
  // A hang-up or an error is handled by reading too: the read then returns the bytes still
  // waiting, or the end that leads to CallerHungUp.
  if (call.At != Stage::Closing && (got & (POLLIN | POLLHUP | POLLERR))) {
    ReadCaller(call);
  } else if (call.At == Stage::Closing && (got & (POLLHUP | POLLERR))) {
    // Nobody is left to hear the last words, so they are thrown away.
    call.Out.clear();
    EndCall(call);
  }
}

// A failure of the host's own files during a call: the sysop is told, and the caller, when
// not in the door, is sent off rather than left at a prompt that cannot work.
void Server::Recover(Call& call, const std::exception& error) {
  Log("node %d: %s", call.Node, error.what());
  // A running door goes on undisturbed, a closing call ends by its flush deadline, and a waiting
  // line has no caller to tell.
  if (call.At == Stage::InDoor || call.At == Stage::Closing || call.At == Stage::WaitingForCall) {
    return;
  }
  try {
    HangUp(call, "\r\n\r\nThe BBS has a problem with its files. Please call again later.\r\n");
  } catch (const std::exception&) {
    call.Out.clear();
    EndCall(call);
  }
}

// Finds the earliest deadline of all calls. It must name the deadlines that OnTimers acts on: one
// left out here would be noticed only when something else wakes the loop.
int Server::PollTimeoutMs(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point when) {
    if (!next || when < *next) next = when;
  };
  if (stopping_) consider(stopDeadline_);
  for (const auto& callPtr : calls_) {
    const Call& call = *callPtr;
    if (call.ReopenAt) consider(*call.ReopenAt);
    if (call.RaiseDtrAt) consider(*call.RaiseDtrAt);
    switch (call.At) {
      case Stage::AskName:
      case Stage::AskAnsi:
      case Stage::AskUtf8:
      case Stage::Menu:
        consider(call.IdleDeadline);
        if (call.LoggedIn()) consider(call.TimeUpAt());
        break;
      case Stage::InDoor:
        if (call.DoorExited) consider(call.DoorExitedAt + kDoorLineGrace);
        // After SIGKILL there is no further step to wait for; the next news is the door's exit.
        if (call.Dropped && call.Signalled != SIGKILL) {
          consider(call.DroppedAt + (call.Signalled == 0 ? kHangUpTerm : kHangUpKill));
        }
        break;
      case Stage::Closing:
        if (call.Fd >= 0) consider(call.FlushDeadline);
        break;
      case Stage::WaitingForCall:
        break;
    }
  }
  // Without a deadline poll waits until a descriptor has something to report.
  if (!next) return -1;
  // Rounded up, since 0.4 ms rounded down would be a wait of 0 and the loop would spin until the
  // deadline came.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  // A deadline already past gives 0. The upper bound of a minute only means that the loop wakes
  // and works the wait out again.
  return static_cast<int>(std::clamp<long long>(wait, 0, 60000));
}

void Server::OnSignal() {
  signalfd_siginfo info{};
  bool child = false;
  // The descriptor does not block, so this empties it and ends when no signal is left.
  while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) {
      child = true;
    } else if (!stopping_) {
      Log("stopping on signal %u", info.ssi_signo);
      stopping_ = true;
      stopDeadline_ = Clock::now() + 10s;
      if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
      }
      // Callers in the door are told after it has ended, in FinishDoor; callers at a prompt are
      // told now. Calls already closing finish by themselves.
      for (auto& call : calls_) {
        if (call->DoorPid > 0) {
          // The door takes SIGTERM as the caller hanging up and ends at once.
          ::kill(call->DoorPid, SIGTERM);
        } else if (call->Fd >= 0 && call->At != Stage::WaitingForCall &&
                   call->At != Stage::Closing) {
          HangUp(*call, "\r\n\r\nThe BBS is shutting down. Please call again later.\r\n");
        } else if (call->At == Stage::WaitingForCall) {
          CloseLine(*call);
        }
      }
    }
  }
  if (child) Reap();
}

// Several exits can arrive as one SIGCHLD, so this collects children until none is ready.
void Server::Reap() {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (auto& callPtr : calls_) {
      Call& call = *callPtr;
      if (call.DoorPid != pid) continue;
      call.DoorExited = true;
      call.DoorStatus = status;
      call.DoorExitedAt = Clock::now();
      // An open DoorFd may still hold the door's last output, so the settling is left to ReadDoor
      // at the end of the stream, or to the grace period in OnTimers. A serial line has no DoorFd
      // and is settled at once.
      if (call.DoorFd < 0) FinishDoor(call);
    }
  }
}

// Acts on the deadlines that have passed for one call, the counterpart of PollTimeoutMs.
void Server::OnTimers(Call& call, Clock::time_point now) {
  if (call.RaiseDtrAt && now >= *call.RaiseDtrAt) {
    call.RaiseDtrAt.reset();
    int dtr = TIOCM_DTR;
    if (call.Fd >= 0) ::ioctl(call.Fd, TIOCMBIS, &dtr);
  }
  if (call.ReopenAt && now >= *call.ReopenAt && !stopping_) OpenSerial(call);
  switch (call.At) {
    case Stage::AskName:
    case Stage::AskAnsi:
    case Stage::AskUtf8:
    case Stage::Menu:
      // Checked before the idle limit, so a caller for whom both are due is told about the time.
      if (call.LoggedIn() && now >= call.TimeUpAt()) {
        Log("node %d: %s has no time left", call.Node, call.User.Name.c_str());
        HangUp(call, "\r\n\r\nYour time for today is used up. Please call again tomorrow.\r\n");
      } else if (now >= call.IdleDeadline) {
        Log("node %d: no key for %d seconds", call.Node, options_.IdleLimitSeconds);
        const int idle = options_.IdleLimitSeconds;
        // Full minutes are named as such: 300 gives "5 minutes", 60 gives "1 minute" and 90 gives
        // "90 seconds".
        const bool minutes = idle % 60 == 0;
        const int count = minutes ? idle / 60 : idle;
        HangUp(call, "\r\n\r\nNo key for " + std::to_string(count) +
                         (minutes ? " minute" : " second") + (count == 1 ? "" : "s") +
                         ": the BBS hangs up.\r\n");
      }
      break;
    case Stage::InDoor:
      if (call.DoorExited && call.DoorFd >= 0 && now >= call.DoorExitedAt + kDoorLineGrace) {
        // Something the door started still holds its line; the door itself has ended.
        ::close(call.DoorFd);
        call.DoorFd = -1;
        FinishDoor(call);
      } else if (call.Dropped && !call.DoorExited) {
        // Signalled records how far this has gone, so each signal is sent once and the kill comes
        // only after SIGTERM.
        if (call.Signalled == 0 && now >= call.DroppedAt + kHangUpTerm) {
          Log("node %d: the door still runs after the caller hung up; ending it", call.Node);
          ::kill(call.DoorPid, SIGTERM);
          call.Signalled = SIGTERM;
        } else if (call.Signalled == SIGTERM && now >= call.DroppedAt + kHangUpKill) {
          Log("node %d: killing the door", call.Node);
          ::kill(call.DoorPid, SIGKILL);
          call.Signalled = SIGKILL;
        }
      }
      break;
    case Stage::Closing:
      if (call.Fd >= 0 && now >= call.FlushDeadline) {
        call.Out.clear();
        EndCall(call);
      }
      break;
    case Stage::WaitingForCall:
      break;
  }
}

// Takes every waiting connection until accept4 has no more to give, and gives each the lowest free
// telnet node.
void Server::Accept() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // The question mark stays if the address cannot be put into text.
    char address[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    const std::string from = std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
    int node = 0;
    for (int n = firstTelnetNode_; n < static_cast<int>(busy_.size()); ++n) {
      if (!busy_[static_cast<size_t>(n)]) {
        node = n;
        break;
      }
    }
    if (node == 0) {
      Log("call from %s refused: every node is busy", from.c_str());
      const std::string busy =
          "\r\nEvery node of " + bbsName_ + " is busy. Please call again later.\r\n";
      // One attempt without waiting: the connection is closed either way, so the result does not
      // matter.
      [[maybe_unused]] const ssize_t sent = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    // Sends small pieces at once; otherwise the echo of single keys could be held back to be
    // joined with later output.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto call = std::make_unique<Call>();
    call->Kind = LineKind::Telnet;
    call->Fd = fd;
    call->Node = node;
    call->From = from;
    busy_[static_cast<size_t>(node)] = true;
    Log("node %d: call from %s", node, from.c_str());
    // BeginCall only fills the output buffer. The next round of the loop sends it, as the call is
    // in calls_ by then.
    BeginCall(*call);
    calls_.push_back(std::move(call));
  }
}

void Server::OpenSerial(Call& call) {
  call.ReopenAt.reset();
  // O_NOCTTY keeps the line from becoming the host's controlling terminal, and O_NONBLOCK keeps
  // the open from waiting for a carrier.
  const int fd = ::open(call.SerialPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || !RawTty(fd)) {
    if (fd >= 0) ::close(fd);
    // Tried again each second without a message, so a line that appears later is picked up.
    call.ReopenAt = Clock::now() + kSerialRetry;
    return;
  }
  // Whatever came before the line was ours is no call.
  ::tcflush(fd, TCIOFLUSH);
  call.Fd = fd;
  Log("node %d: waiting for a call on %s", call.Node, call.SerialPath.c_str());
}

// Closes the descriptor and nothing else; the state of the call is for EndCall to clear.
void Server::CloseLine(Call& call) {
  if (call.Fd >= 0) ::close(call.Fd);
  call.Fd = -1;
}

// Telnet coding comes off first, then UTF-8 is turned into the door's character set, the reverse
// of the order in Send.
void Server::ReadCaller(Call& call) {
  char buffer[4096];
  const ssize_t got = ::read(call.Fd, buffer, sizeof buffer);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // The end of the stream and a real error both mean that the caller is gone.
  if (got <= 0) {
    CallerHungUp(call);
    return;
  }
  std::string data(buffer, static_cast<size_t>(got));
  // Whatever arrives on an idle serial line is the call. Those bytes are dropped, not taken as the
  // start of a name.
  if (call.At == Stage::WaitingForCall) {
    BeginCall(call);
    return;
  }
  if (call.Kind == LineKind::Telnet) {
    std::string replies;
    data = call.Telnet.Decode(data, replies);
    // The replies are already in wire form, so they go round Send.
    call.Out += replies;
  }
  if (call.Utf8) data = call.FromUtf8.Decode(data);
  // A read can hold nothing but telnet commands or part of a character; that is no key and does
  // not renew the idle time.
  if (data.empty()) return;
  if (call.At == Stage::InDoor) {
    if (!call.Dropped) call.ToDoor += data;
    return;
  }
  Keys(call, data);
}

void Server::WriteCaller(Call& call) {
  while (!call.Out.empty()) {
    // MSG_NOSIGNAL works on sockets only, so a serial line needs a plain write.
    const ssize_t put = call.Kind == LineKind::Telnet
                            ? ::send(call.Fd, call.Out.data(), call.Out.size(), MSG_NOSIGNAL)
                            : ::write(call.Fd, call.Out.data(), call.Out.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) return;
    if (put <= 0) {
      call.Out.clear();
      // A closing call has said all it had to and just ends. Any other is treated as a hang-up,
      // which also looks after a running door.
      if (call.At == Stage::Closing) {
        EndCall(call);
      } else {
        CallerHungUp(call);
      }
      return;
    }
    // A write may take only part of the buffer; the rest keeps its place at the front.
    call.Out.erase(0, static_cast<size_t>(put));
  }
  if (call.At == Stage::Closing) EndCall(call);
}

void Server::ReadDoor(Call& call) {
  char buffer[4096];
  const ssize_t got = ::read(call.DoorFd, buffer, sizeof buffer);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    // The door has let go of its line: it ended, or it dropped DTR.
    ::close(call.DoorFd);
    call.DoorFd = -1;
    // The end of the line and the exit can come in either order, and the later one settles the
    // run: here if the door has already exited, otherwise in Reap.
    if (call.DoorExited) FinishDoor(call);
    return;
  }
  if (!call.Dropped) Send(call, std::string(buffer, static_cast<size_t>(got)));
}

void Server::WriteDoor(Call& call) {
  while (!call.ToDoor.empty()) {
    const ssize_t put = ::send(call.DoorFd, call.ToDoor.data(), call.ToDoor.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // The door no longer reads: what the caller typed for it is lost with the door.
      if (put < 0 && errno == EAGAIN) return;
      call.ToDoor.clear();
      return;
    }
    call.ToDoor.erase(0, static_cast<size_t>(put));
  }
}

// Queues text in the door's character set and writes nothing itself. Telnet coding must come last,
// since it has to cover the bytes that the UTF-8 step makes.
void Server::Send(Call& call, const std::string& text) {
  std::string wire = call.Home.Filter(text);
  if (call.Utf8) wire = Cp437ToTerminal(wire);
  if (call.Kind == LineKind::Telnet) wire = call.Telnet.Encode(wire);
  call.Out += wire;
}

// Greets a caller on a line that is already open. The telnet greeting is in wire form and is
// queued before any text.
void Server::BeginCall(Call& call) {
  call.At = Stage::AskName;
  call.Field.clear();
  call.IdleDeadline = Clock::now() + std::chrono::seconds(options_.IdleLimitSeconds);
  if (call.Kind == LineKind::Telnet) {
    call.Out += call.Telnet.Greeting();
  } else {
    Log("node %d: call on %s", call.Node, call.SerialPath.c_str());
  }
  Send(call, "\r\n" + bbsName_ + "\r\nA GAP BBS for the Keepwell door, node " +
                 std::to_string(call.Node) + ".\r\n");
  AskName(call);
}

void Server::AskName(Call& call) {
  call.At = Stage::AskName;
  call.Field.clear();
  Send(call, "\r\nWhat is your name? ");
}

// Feeds the keys to the current prompt one at a time. The stage is looked up again for each key,
// so one read holding a name, Enter and an answer serves several prompts.
void Server::Keys(Call& call, const std::string& keys) {
  call.IdleDeadline = Clock::now() + std::chrono::seconds(options_.IdleLimitSeconds);
  for (char key : keys) {
    const auto b = static_cast<uint8_t>(key);
    switch (call.At) {
      case Stage::AskName:
        if (b == '\r') {
          std::string name = call.Field;
          while (!name.empty() && name.back() == ' ') name.pop_back();
          Send(call, "\r\n");
          if (name.empty()) {
            AskName(call);
          } else {
            Login(call, name);
          }
        } else if (b == 8 || b == 127) {
          // Both backspace and delete arrive here. The cursor steps back, a blank covers the
          // character and the cursor steps back again; an empty field stays as it is.
          if (!call.Field.empty()) {
            call.Field.pop_back();
            Send(call, "\b \b");
          }
        } else if (b >= 0x20 && b < 0x7F && call.Field.size() < 30 &&
                   !(b == ' ' && call.Field.empty())) {
          // A name is at most 30 characters, the length of the name in both user files, and
          // plain ASCII, which reads the same on every terminal.
          call.Field += key;
          // A telnet client that echoes by itself would otherwise show each letter twice.
          if (call.Kind == LineKind::Serial || call.Telnet.HostEchoes()) {
            Send(call, std::string(1, key));
          }
        }
        break;
      case Stage::AskAnsi:
      case Stage::AskUtf8: {
        const char upper = static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b);
        // Any other key is passed over without an echo, which also swallows a line feed sent after
        // Enter.
        if (upper != 'Y' && upper != 'N' && upper != '\r') break;
        const bool ansi = call.At == Stage::AskAnsi;
        // What Enter means: ANSI is on unless the record says N, and UTF-8 is off unless it says
        // Y. The capital letter in the prompts follows the same tests.
        const bool fallback = ansi ? call.User.Ansi != 'N' : call.User.Utf8 == 'Y';
        const bool yes = upper == '\r' ? fallback : upper == 'Y';
        Send(call, yes ? "Yes\r\n" : "No\r\n");
        if (ansi) {
          call.Ansi = yes;
          call.User.Ansi = yes ? 'Y' : 'N';
          // A telnet caller has a second question to answer before anything is saved; on a serial
          // line the UTF-8 choice in the record stays as it was.
          if (call.Kind == LineKind::Telnet) {
            AskUtf8(call);
            break;
          }
        } else {
          call.Utf8 = yes;
          call.User.Utf8 = yes ? 'Y' : 'N';
        }
        const char ansiChoice = call.User.Ansi;
        const char utf8Choice = call.User.Utf8;
        // Sets just the two answers on the record as it is in the file now. Writing back the whole
        // copy from the login would undo counters changed since.
        users_.Update(call.UserNumber, [&](bbs::HostUser& user) {
          user.Ansi = ansiChoice;
          user.Utf8 = utf8Choice;
        });
        ShowMenu(call);
        break;
      }
      case Stage::Menu:
        MenuKey(call, key);
        break;
      default:
        return;
    }
    // A key may have started the door or ended the call: the rest is not for the host.
    if (call.At == Stage::InDoor) {
      call.ToDoor.clear();
      return;
    }
    if (call.At == Stage::Closing || call.At == Stage::WaitingForCall) return;
  }
}

// Finds or makes the caller's record and starts the day's account. UserNumber is set only after
// the record was updated, so a call that fails before that saves no time when it ends.
void Server::Login(Call& call, const std::string& name) {
  for (const auto& other : calls_) {
    // A name may be online once, whatever its case: each call writes its own count of minutes left
    // to the record, so two calls would overwrite each other's.
    if (other.get() != &call && other->LoggedIn() && other->Node != 0) {
      std::string a = other->User.Name, b = name;
      for (char& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (char& c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (a == b) {
        Send(call, name + " is already online on node " + std::to_string(other->Node) + ".\r\n");
        AskName(call);
        return;
      }
    }
  }
  bool isNew = false;
  int32_t number = -1;
  try {
    if (const auto found = users_.Find(name)) {
      // A call gives no password, so a name cannot open the sysop's account and its
      // security level from the line: the sysop uses the local console.
      if (found->User.SecurityLevel >= kSysopLevel) {
        Send(call, "That name is the sysop's; the sysop logs in at the console.\r\n");
        AskName(call);
        return;
      }
      number = found->Number;
    } else {
      bbs::HostUser fresh;
      fresh.Name = name;
      fresh.MinutesLeftToday = options_.Allowance.Minutes;
      number = users_.Append(fresh);
      isNew = true;
    }
    const int32_t today = TodayStamp();
    // The old stamp is taken before StartCall gets the record and the copy after it, all under one
    // lock, so call.User matches what is written.
    users_.Update(number, [&](bbs::HostUser& user) {
      call.PreviousCall = user.LastCallStamp;
      StartCall(user, today, options_.Allowance);
      call.User = user;
    });
  } catch (const std::exception& error) {
    Log("node %d: USERS.DAT: %s", call.Node, error.what());
    HangUp(call, "The user file cannot be read just now. Please call again later.\r\n");
    return;
  }
  call.UserNumber = number;
  call.MinutesAtLogon = call.User.MinutesLeftToday;
  call.Credit = 0;
  call.LogonTime = Clock::now();
  Log("node %d: %s logs in (record %d, %d minutes left)", call.Node, call.User.Name.c_str(), number,
      call.MinutesAtLogon);
  if (isNew) {
    Send(call, "Welcome, " + call.User.Name + ": you are a new caller here.\r\n");
  } else {
    Send(call, "Welcome back, " + call.User.Name + ".\r\n");
  }
  // The call already counts as logged in here, so its end also saves the time, as 0.
  if (call.MinutesAtLogon <= 0) {
    HangUp(call, "You have no time left today. Please call again tomorrow.\r\n");
    return;
  }
  AskAnsi(call);
}

void Server::AskAnsi(Call& call) {
  call.At = Stage::AskAnsi;
  Send(call, call.User.Ansi == 'N' ? "Do you want ANSI colour? (y/N): "
                                   : "Do you want ANSI colour? (Y/n): ");
}

void Server::AskUtf8(Call& call) {
  call.At = Stage::AskUtf8;
  Send(call, call.User.Utf8 == 'Y' ? "Does your terminal want UTF-8? (Y/n): "
                                   : "Does your terminal want UTF-8? (y/N): ");
}

// Also the way back from a download, from the door and from a door that could not be opened.
void Server::ShowMenu(Call& call) {
  call.At = Stage::Menu;
  const auto now = Clock::now();
  // The door writes its download counters into the same record, so they are read afresh; if the
  // record is not found, the last known ones are shown.
  if (const auto user = users_.Read(call.UserNumber)) {
    call.User.BytesToday = user->BytesToday;
    call.User.FilesToday = user->FilesToday;
  }
  // Without ANSI the colour strings are empty, so one text serves both kinds of terminal.
  const std::string bright = call.Ansi ? "\x1b[0;1;36m" : "";
  const std::string yellow = call.Ansi ? "\x1b[0;1;33m" : "";
  const std::string plain = call.Ansi ? "\x1b[0;37m" : "";
  const auto& limit = options_.Allowance;
  Send(call, "\r\n" + bright + bbsName_ + plain + "   node " + std::to_string(call.Node) +
                 "\r\n\r\n"
                 "  Time left today  : " +
                 std::to_string(std::max(0, call.MinutesLeft(now))) +
                 " minutes\r\n"
                 "  Downloads today  : " +
                 std::to_string(call.User.FilesToday) + " files, " +
                 std::to_string(call.User.BytesToday / 1000) + " KB  (daily limit " +
                 std::to_string(limit.Files) + " files, " + std::to_string(limit.KBytes) +
                 " KB)\r\n\r\n  " + yellow + "[K]" + plain + " Keepwell, the time bank door\r\n  " +
                 yellow + "[D]" + plain + " Download a file\r\n  " + yellow + "[G]" + plain +
                 " Goodbye\r\n\r\nCommand: ");
}

void Server::MenuKey(Call& call, char key) {
  switch (key) {
    case 'k':
    case 'K':
      Send(call, "K\r\n");
      StartDoor(call);
      break;
    case 'd':
    case 'D':
      Send(call, "D\r\n");
      Download(call);
      break;
    case 'g':
    case 'G':
      Send(call, "G\r\n");
      Log("node %d: %s says goodbye", call.Node, call.User.Name.c_str());
      HangUp(call, "\r\nThanks for calling " + bbsName_ + ". Goodbye.\r\n");
      break;
    case '\r':
      ShowMenu(call);
      break;
    default:
      break;
  }
}

// A sample download: counts one file of 100 KB against today's limits, as a transfer would.
void Server::Download(Call& call) {
  const auto& limit = options_.Allowance;
  bool done = false;
  // Test and count happen inside one Update, so nothing the door writes can slip in between.
  users_.Update(call.UserNumber, [&](bbs::HostUser& user) {
    // The file must fit whole. With 4,900,000 bytes used and a limit of 5000 KB, the sum of
    // 5,000,000 gives 5000 and passes; one more gives 5100 and is refused.
    if (user.FilesToday < limit.Files &&
        (user.BytesToday + kDownloadBytes) / 1000 <= limit.KBytes) {
      ++user.FilesToday;
      user.BytesToday += kDownloadBytes;
      done = true;
    }
  });
  Send(call, done ? "\r\nKEEPWELL.ZIP sent: 1 file, 100 KB.\r\n"
                  : "\r\nYou have reached today's download limit.\r\n");
  ShowMenu(call);
}

// Writes the total now left, not a difference, so calling it again does no harm to the count.
void Server::SaveTime(Call& call) {
  if (!call.LoggedIn()) return;
  // The record holds 16 bits, and a caller who has overrun the time is stored with 0.
  const int left = std::clamp(call.MinutesLeft(Clock::now()), 0, 32767);
  try {
    users_.Update(call.UserNumber, [left](bbs::HostUser& user) {
      user.MinutesLeftToday = static_cast<int16_t>(left);
    });
  } catch (const std::exception& error) {
    Log("node %d: USERS.DAT: %s", call.Node, error.what());
  }
}

// Sends the queued output at once instead of leaving it to the loop, because the line is about to
// go to the door or be hung up. It gives up after kFlushLimit.
bool Server::FlushSerial(Call& call) {
  const auto deadline = Clock::now() + kFlushLimit;
  while (!call.Out.empty() && Clock::now() < deadline) {
    pollfd fd{call.Fd, POLLOUT, 0};
    // The short wait brings the loop back to its deadline at least every 100 ms.
    if (::poll(&fd, 1, 100) < 0 && errno != EINTR) return false;
    const ssize_t put = ::write(call.Fd, call.Out.data(), call.Out.size());
    if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (put <= 0) return false;
    call.Out.erase(0, static_cast<size_t>(put));
  }
  return call.Out.empty();
}

// Writes the drop file, gives the door a line and starts it. A failure on the way leaves the
// caller at the menu; the stage changes only once the door process exists.
void Server::StartDoor(Call& call) {
  const auto now = Clock::now();
  const int left = call.MinutesLeft(now);
  if (left <= 0) {
    HangUp(call, "\r\nYour time for today is used up. Please call again tomorrow.\r\n");
    return;
  }
  // Brings the record up to date before the door runs, so the time used so far is already in the
  // file.
  SaveTime(call);
  bbs::DropFile drop;
  drop.Port = 1;
  drop.Rate = kLineRate;
  drop.Node = call.Node;
  drop.UserName = call.User.Name;
  drop.CallingFrom = call.From;
  drop.SecurityLevel = call.User.SecurityLevel;
  drop.TimesOn = call.User.TimesOn;
  drop.LastDate = StampToDropDate(call.PreviousCall);
  // At most 546 minutes, which are 32760 seconds and fit in 16 bits; 547 would be 32820. A caller
  // with 600 minutes left is announced with 546, but the host's own count keeps 600.
  drop.MinutesLeft = static_cast<int16_t>(std::min(left, 32767 / 60));
  drop.Ansi = call.Ansi;
  drop.ScreenLength = 24;
  drop.UserRecordNumber = call.UserNumber;
  drop.MaxDailyKBytes = options_.Allowance.KBytes;
  drop.MainDirectory = bbs_.MainDirectory();
  drop.GenDirectory = bbs_.GenDirectory();
  drop.SysopName = bbs_.SysopName();
  drop.MaxDailyFiles = options_.Allowance.Files;
  // The door's change is read back from this place, so a door that leaves it alone gives and takes
  // nothing.
  drop.TimeCredit = 0;
  try {
    bbs_.PrepareNode(call.Node);
    bbs_.WriteDropFile(call.Node, drop);
  } catch (const std::exception& error) {
    Log("node %d: %s", call.Node, error.what());
    Send(call, "\r\nThe door cannot be opened just now.\r\n");
    ShowMenu(call);
    return;
  }
  Send(call, "\r\nOpening Keepwell...\r\n");

  int lineFd = -1;
  int hostEnd = -1;
  if (call.Kind == LineKind::Telnet) {
    int pair[2];
    // Both ends close on exec, so the door keeps only the copies on descriptors 0 and 1. A stray
    // copy in this or another door would keep the host from seeing the line end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      Log("node %d: socketpair: %s", call.Node, std::strerror(errno));
      Send(call, "The door cannot be opened just now.\r\n");
      ShowMenu(call);
      return;
    }
    hostEnd = pair[0];
    lineFd = pair[1];
    // Only the host's end is made non-blocking; the door finds an ordinary blocking line.
    SetNonBlocking(hostEnd, true);
  } else {
    // The host's text must be out before the door writes to the same line itself.
    FlushSerial(call);
    lineFd = call.Fd;
    SetNonBlocking(lineFd, false);
  }

  // Everything the child needs is made before it is forked.
  const std::string program = options_.DoorProgram;
  const std::string config = bbs_.NodeConfig(call.Node);
  const std::string folder = bbs_.DoorDirectory();
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(config.c_str()),
                        nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The door runs in a session of its own, with no controlling terminal: its local screen
    // is kept in memory, and the sysop's terminal stays the host's.
    ::sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::setsid();
    ::dup2(lineFd, 0);
    ::dup2(lineFd, 1);
    // The folder is changed first, so a relative program path is looked up from the door's folder.
    if (::chdir(folder.c_str()) == 0) ::execv(program.c_str(), argv);
    const char message[] = "keepwell-host: the door cannot be started\n";
    // A child forked from a running program should make only plain system calls here. The exit
    // code 127 then reaches FinishDoor like any other.
    [[maybe_unused]] const ssize_t put = ::write(2, message, sizeof message - 1);
    ::_exit(127);
  }
  // The host must let go of the door's end, or it would never read the end of the stream.
  if (call.Kind == LineKind::Telnet) ::close(lineFd);
  if (pid < 0) {
    Log("node %d: fork: %s", call.Node, std::strerror(errno));
    if (hostEnd >= 0) ::close(hostEnd);
    if (call.Kind == LineKind::Serial) SetNonBlocking(call.Fd, true);
    Send(call, "The door cannot be opened just now.\r\n");
    ShowMenu(call);
    return;
  }
  call.At = Stage::InDoor;
  // A door that ends at once is not missed: its SIGCHLD is read only back in the loop, when the
  // pid is already stored here.
  call.DoorPid = pid;
  call.DoorFd = hostEnd;
  call.DoorExited = false;
  call.Dropped = false;
  call.Signalled = 0;
  call.ToDoor.clear();
  Log("node %d: %s enters the door (%d minutes left)", call.Node, call.User.Name.c_str(), left);
}

// Settles a door run once the door has exited and the host's end of its line is closed: credit
// first, then the line, then what becomes of the caller.
void Server::FinishDoor(Call& call) {
  const int status = call.DoorStatus;
  // Cleared first, so that EndCall no longer sees a running door and Run may erase the call.
  call.DoorPid = -1;
  call.ToDoor.clear();
  const std::optional<int16_t> credit = bbs_.ReadTimeCredit(call.Node);
  // With 60 minutes at logon, 12 used and a credit of -20, SaveTime stores 28. A credit that
  // cannot be read counts as 0, and credits of several runs add up.
  call.Credit += credit.value_or(0);
  SaveTime(call);
  char after[64] = "";
  if (call.Dropped) {
    const double seconds =
        std::chrono::duration<double>(call.DoorExitedAt - call.DroppedAt).count();
    std::snprintf(after, sizeof after, ", %.2f s after the caller hung up", seconds);
  }
  // -1 stands for an end by signal, which no real exit code can be.
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (WIFEXITED(status)) {
    Log("node %d: door ended with exit code %d, time credit %d%s", call.Node, exitCode,
        credit.value_or(0), after);
  } else {
    Log("node %d: door ended by signal %d, time credit %d%s", call.Node,
        WIFSIGNALED(status) ? WTERMSIG(status) : 0, credit.value_or(0), after);
  }
  if (!credit) Log("node %d: DOOR.SYS gave no time credit", call.Node);

  if (call.Kind == LineKind::Serial && call.Fd >= 0) {
    // The door shared this line and its settings, so both the flag and the raw mode are set again
    // for the host.
    SetNonBlocking(call.Fd, true);
    RawTty(call.Fd);
  }
  if (call.Dropped || call.Fd < 0) {
    EndCall(call);
  } else if (exitCode == 62) {
    // The door has said goodbye and dropped DTR: the call is over.
    HangUp(call, "");
  } else if (stopping_) {
    HangUp(call, "\r\n\r\nThe BBS is shutting down. Please call again later.\r\n");
  } else {
    if (exitCode != 0) {
      Send(call,
           "\r\nThe door ended unexpectedly (" +
               (exitCode >= 0 ? "exit code " + std::to_string(exitCode) : std::string("stopped")) +
               ").\r\n");
    }
    // No key reached Keys while the door ran, so the old deadline may be long past, and OnTimers
    // would hang up on the returning caller at once.
    call.IdleDeadline = Clock::now() + std::chrono::seconds(options_.IdleLimitSeconds);
    ShowMenu(call);
  }
}

// Starts the goodbye. A telnet call is ended later by WriteCaller, when the last byte has gone, or
// by the flush deadline; a serial line is flushed and ended before this returns.
void Server::HangUp(Call& call, const std::string& lastWords) {
  if (!lastWords.empty()) Send(call, lastWords);
  call.At = Stage::Closing;
  call.FlushDeadline = Clock::now() + kFlushLimit;
  if (call.Kind == LineKind::Serial) {
    FlushSerial(call);
    EndCall(call);
  } else if (call.Out.empty()) {
    EndCall(call);
  }
}

// In the door the call is not ended here, because the time credit is known only after the door has
// exited; FinishDoor then ends it.
void Server::CallerHungUp(Call& call) {
  Log("node %d: caller hung up", call.Node);
  if (call.At == Stage::InDoor) {
    // The door sees its line end, takes it as a lost carrier and ends by itself.
    call.Dropped = true;
    call.DroppedAt = Clock::now();
    call.Out.clear();
    call.ToDoor.clear();
    if (call.DoorFd >= 0) {
      ::close(call.DoorFd);
      call.DoorFd = -1;
    }
    CloseLine(call);
    // The door had exited and only its line was still open. That line was closed just now, so no
    // later event would settle the run.
    if (call.DoorExited) FinishDoor(call);
    return;
  }
  call.Out.clear();
  if (call.Kind == LineKind::Serial) {
    // Closed before EndCall, which would otherwise lower DTR on a line that is already lost. The
    // line is opened anew a little later.
    CloseLine(call);
    EndCall(call);
    if (!stopping_) call.ReopenAt = Clock::now() + kSerialRetry;
    return;
  }
  EndCall(call);
}

void Server::EndCall(Call& call) {
  // Time is not saved while a door still runs, as its credit is still to come. This must stand
  // before UserNumber is reset, since SaveTime does nothing without a user.
  if (call.At != Stage::InDoor || call.DoorPid < 0) SaveTime(call);
  if (call.LoggedIn()) Log("node %d: %s is gone", call.Node, call.User.Name.c_str());
  call.UserNumber = -1;
  call.Credit = 0;
  call.Field.clear();
  call.ToDoor.clear();
  call.Out.clear();
  if (call.DoorFd >= 0) {
    ::close(call.DoorFd);
    call.DoorFd = -1;
  }
  if (call.Kind == LineKind::Serial) {
    // The line stays open and waits. The choices of this caller are cleared so that the next one
    // starts with the defaults.
    call.At = Stage::WaitingForCall;
    call.User = bbs::HostUser{};
    call.Utf8 = false;
    call.Ansi = true;
    if (call.Fd >= 0) {
      // The host hangs up: DTR off for a moment, as a modem needs to drop the call.
      int dtr = TIOCM_DTR;
      // DTR is raised again by OnTimers, and only if it could be lowered here. The flush that
      // follows throws away leftover input, which ReadCaller would take for a new call.
      if (::ioctl(call.Fd, TIOCMBIC, &dtr) == 0) call.RaiseDtrAt = Clock::now() + kDtrDrop;
      ::tcflush(call.Fd, TCIFLUSH);
    }
    if (stopping_) CloseLine(call);
    Log("node %d: free", call.Node);
    return;
  }
  if (call.Fd >= 0) {
    ::shutdown(call.Fd, SHUT_RDWR);
    CloseLine(call);
  }
  // With Fd at -1 and no door, this is what Run erases at the end of the round; the node number
  // can be given out again right away.
  call.At = Stage::Closing;
  busy_[static_cast<size_t>(call.Node)] = false;
  Log("node %d: free", call.Node);
}

}  // namespace

// Gives 0 after an orderly stop and 1 when the directory, the port or the loop failed, with the
// reason in the log.
int RunHost(const HostOptions& options) {
  try {
    Server server(options, BbsDirectory::MakeOrOpen(options.Directory));
    return server.Run();
  } catch (const std::exception& error) {
    Log("%s", error.what());
    return 1;
  }
}

}  // namespace host
