#include "host/hostserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "host/hostadmission.h"
#include "host/hostcall.h"
#include "host/hostcalls.h"
#include "host/hostdialog.h"
#include "host/hostlog.h"
#include "host/hostloop.h"
#include "host/hostnodes.h"
#include "host/hostserial.h"

namespace host {
namespace {

using namespace std::chrono_literals;

constexpr auto kStopLimit = 10s;  // for the doors to end when the host stops

class Server {
 public:
  Server(const HostOptions& options, BbsDirectory bbsDir, const HostClock& clock, HostLog& log);
  int Run();

 private:
  void Listen();
  void Accept();
  void OnSignals(const std::vector<int>& signals);
  void Reap();
  void Watch(Call& call);
  void Service(Call& call, Clock::time_point now);

  void ReadCaller(Call& call);
  void WriteCaller(Call& call);
  void ReadDoor(Call& call);
  void WriteDoor(Call& call);
  void TakeKeys(Call& call);
  void OpenDoor(Call& call);
  void DoorDone(Call& call);
  void CallerHungUp(Call& call);
  void EndCall(Call& call);
  bool Stopped();

  const HostOptions& options_;
  const HostClock& clock_;
  HostLog& log_;
  BbsDirectory bbs_;
  UserFile users_;
  EventLoop loop_;
  CallRegistry calls_;
  Admission admission_;
  Dialog dialog_;
  NodePool nodes_;
  DoorRunner doors_;
  pc::UniqueFd listen_;
  bool stopping_ = false;
  Clock::time_point stopDeadline_;
};

Server::Server(const HostOptions& options, BbsDirectory bbsDir, const HostClock& clock,
               HostLog& log)
    : options_(options),
      clock_(clock),
      log_(log),
      bbs_(std::move(bbsDir)),
      users_(bbs_.UsersPath()),
      loop_(clock),
      admission_(options.LogInsPerAddress, std::chrono::seconds(options.LogInLimitSeconds)),
      dialog_(options_, bbs_, users_, calls_, clock_, log_),
      nodes_(static_cast<int>(options.SerialLines.size()), options.Port ? options.TelnetNodes : 0),
      doors_(options_, bbs_, users_, loop_.OldMask(), clock_, log_) {}

void Server::Listen() {
  listen_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listen_) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(listen_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(*options_.Port));
  if (::bind(listen_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot answer on 127.0.0.1:" + std::to_string(*options_.Port) + ": " +
                             std::strerror(errno));
  }
  if (::listen(listen_.Get(), 16) != 0) {
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  log_.Line("listening on 127.0.0.1:%d with %d telnet nodes", ntohs(address.sin_port),
            options_.TelnetNodes);
}

int Server::Run() {
  doors_.SettleLeftovers();
  for (int node = 1; node <= nodes_.Count(); ++node) bbs_.PrepareNode(node);
  for (size_t i = 0; i < options_.SerialLines.size(); ++i) {
    auto made = std::make_unique<Call>();
    made->Kind = LineKind::Serial;
    made->Node = static_cast<int>(i) + 1;
    made->SerialPath = options_.SerialLines[i];
    made->From = made->SerialPath;
    Call& call = calls_.Add(std::move(made));
    call.MoveTo(Stage::WaitingForCall, log_);
    nodes_.Take(call.Node);
    OpenSerial(call, clock_.Now(), log_);
  }
  if (options_.Port) Listen();
  log_.Line("BBS in %s, door %s", bbs_.Root().c_str(), options_.DoorProgram.c_str());

  while (!Stopped()) {
    if (listen_) loop_.Watch(listen_.Get(), POLLIN, [this](short) { Accept(); });
    if (const int fd = log_.WaitingFd(); fd >= 0) {
      loop_.Watch(fd, POLLOUT, [this](short) { log_.Flush(); });
    }
    for (const auto& call : calls_.All()) Watch(*call);
    OnSignals(loop_.Wait());
    const auto now = clock_.Now();
    for (const auto& call : calls_.All()) Service(*call, now);
    calls_.ForgetEnded();
  }
  log_.Line("stopped");
  return 0;
}

// What the loop waits for on this call's lines in the next round.
void Server::Watch(Call& call) {
  Call* const c = &call;
  // A serial line is the door's own while the door runs on it.
  const bool lineToDoor = call.At() == Stage::InDoor && !call.Door.Relayed;
  if (call.Fd && !lineToDoor) {
    short events = 0;
    // Nothing more is read while the caller's last keys wait to be taken, while the caller's
    // output or the door's input is full, and once the call is closing or its line goes to
    // the door.
    // While the terminal's reports are awaited, keys wait, and what comes after them is read.
    const bool keysTaken =
        call.Keys.empty() || (call.At() == Stage::Detecting && call.Keys.size() < kPendingLimit);
    const bool reading = call.At() != Stage::Closing && call.At() != Stage::OpeningDoor &&
                         keysTaken && !call.OutputFull() && call.Door.ToDoor.size() < kPendingLimit;
    if (reading) events |= POLLIN;
    if (!call.Out.empty()) events |= POLLOUT;
    const int fd = call.Fd.Get();
    loop_.Watch(fd, events, [this, c, fd](short got) {
      // An earlier handler of this round may have closed the descriptor.
      if (c->Fd.Get() != fd) return;
      try {
        if (got & POLLOUT) WriteCaller(*c);
        if (c->Fd.Get() != fd) return;
        if (got & POLLIN) {
          ReadCaller(*c);
        } else if (got & (POLLHUP | POLLERR)) {
          CallerHungUp(*c);
        }
      } catch (const std::exception& error) {
        dialog_.Recover(*c, error);
      }
    });
  }
  if (call.Door.Fd) {
    short events = 0;
    if (!call.OutputFull()) events |= POLLIN;
    if (!call.Door.ToDoor.empty()) events |= POLLOUT;
    const int fd = call.Door.Fd.Get();
    loop_.Watch(fd, events, [this, c, fd](short got) {
      if (c->Door.Fd.Get() != fd) return;
      if (got & POLLOUT) WriteDoor(*c);
      if (c->Door.Fd.Get() == fd && (got & (POLLIN | POLLHUP | POLLERR))) ReadDoor(*c);
    });
  }
  if (call.Door.Errors) {
    const int fd = call.Door.Errors.Get();
    loop_.Watch(fd, POLLIN, [this, c, fd](short) {
      if (c->Door.Errors.Get() == fd) doors_.ReadErrors(*c);
    });
  }
  if (auto next = dialog_.NextTimer(call)) loop_.WakeBy(*next);
  if (auto next = doors_.NextTimer(call)) loop_.WakeBy(*next);
  if ((call.At() == Stage::Closing || call.At() == Stage::OpeningDoor) && call.Fd) {
    loop_.WakeBy(call.FlushDeadline);
  }
  if (call.ReopenAt) loop_.WakeBy(*call.ReopenAt);
  if (call.RaiseDtrAt) loop_.WakeBy(*call.RaiseDtrAt);
  if (stopping_) loop_.WakeBy(stopDeadline_);
}

// After each round: the keys that have waited for room, the deadlines, and a line whose last
// words have gone.
void Server::Service(Call& call, Clock::time_point now) {
  try {
    TakeKeys(call);
    if (call.Kind == LineKind::Serial) SerialTimers(call, now, stopping_, log_);
    dialog_.Timers(call, now);
    if (doors_.Timers(call, now)) DoorDone(call);
    // A serial line goes to the door once the host's last words are out.
    if (call.At() == Stage::OpeningDoor &&
        (call.HostCarriesDoor() || call.Out.empty() || now >= call.FlushDeadline)) {
      OpenDoor(call);
    }
    if (call.At() == Stage::Closing && call.Fd && (call.Out.empty() || now >= call.FlushDeadline)) {
      EndCall(call);
    }
  } catch (const std::exception& error) {
    dialog_.Recover(call, error);
  }
}

bool Server::Stopped() {
  if (!stopping_) return false;
  if (!calls_.AnyDoorRunning() && !calls_.AnyClosing()) return true;
  if (clock_.Now() < stopDeadline_) return false;
  // The doors that are left are killed; what their DOOR.SYS says still counts.
  for (const auto& call : calls_.All()) {
    if (call->Door.Pid > 0 && !call->Door.Exited) ::kill(call->Door.Pid, SIGKILL);
  }
  for (const auto& call : calls_.All()) {
    DoorRun& door = call->Door;
    if (door.Pid <= 0) continue;
    if (!door.Exited) {
      int status = 0;
      while (::waitpid(door.Pid, &status, 0) < 0 && errno == EINTR) {
      }
      door.Exited = true;
      door.Status = status;
      door.ExitedAt = clock_.Now();
    }
    doors_.Finish(*call);
  }
  return true;
}

void Server::OnSignals(const std::vector<int>& signals) {
  bool child = false;
  for (int sig : signals) {
    if (sig == SIGCHLD) {
      child = true;
      continue;
    }
    if (stopping_) continue;
    log_.Line("stopping on signal %d", sig);
    stopping_ = true;
    stopDeadline_ = clock_.Now() + kStopLimit;
    listen_.Reset();
    for (const auto& call : calls_.All()) {
      if (call->Door.Pid > 0) {
        // The door takes SIGTERM as the caller hanging up and ends at once.
        ::kill(call->Door.Pid, SIGTERM);
      } else if (call->At() == Stage::WaitingForCall) {
        call->Fd.Reset();
      } else if (call->Fd && call->At() != Stage::Closing) {
        dialog_.HangUp(*call, "\r\n\r\nThe BBS is shutting down. Please call again later.\r\n");
      }
    }
  }
  if (child) Reap();
}

void Server::Reap() {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    if (Call* call = calls_.WithDoor(pid)) {
      call->Door.Exited = true;
      call->Door.Status = status;
      call->Door.ExitedAt = clock_.Now();
      if (!call->Door.Fd) DoorDone(*call);
    }
  }
}

void Server::Accept() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    pc::UniqueFd fd(::accept4(listen_.Get(), reinterpret_cast<sockaddr*>(&peer), &length,
                              SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) return;
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    const std::string address = text;
    const std::string from = address + ":" + std::to_string(ntohs(peer.sin_port));
    const auto now = clock_.Now();
    admission_.Count(address, now);
    if (admission_.Full(address, calls_)) {
      log_.Line("call from %s refused: %d calls from %s are at the log-in", from.c_str(),
                options_.LogInsPerAddress, address.c_str());
      const std::string many = "\r\nToo many calls from " + address +
                               " are logging in at once. Please call again later.\r\n";
      [[maybe_unused]] const ssize_t sent =
          ::send(fd.Get(), many.data(), many.size(), MSG_NOSIGNAL);
      continue;
    }
    std::optional<int> node = nodes_.TakeTelnetNode();
    if (!node) {
      if (Call* waiting = admission_.ToGo(address, calls_, now)) {
        log_.Line("node %d: the call from %s gives its node to a new call from %s", waiting->Node,
                  waiting->From.c_str(), from.c_str());
        // Its last words go if the line takes them now: the node is needed at once.
        waiting->Send(
            "\r\n\r\nEvery node is busy, and a new call needs this one. "
            "Please call again.\r\n");
        WriteSome(waiting->Fd.Get(), waiting->Out);
        EndCall(*waiting);
        node = nodes_.TakeTelnetNode();
      }
    }
    if (!node) {
      log_.Line("call from %s refused: every node is busy", from.c_str());
      const std::string busy =
          "\r\nEvery node of " + bbs_.BbsName() + " is busy. Please call again later.\r\n";
      [[maybe_unused]] const ssize_t sent =
          ::send(fd.Get(), busy.data(), busy.size(), MSG_NOSIGNAL);
      continue;
    }
    const int on = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto call = std::make_unique<Call>();
    call->Kind = LineKind::Telnet;
    call->Fd = std::move(fd);
    call->Node = *node;
    call->From = from;
    call->Address = address;
    log_.Line("node %d: call from %s", *node, from.c_str());
    dialog_.Begin(calls_.Add(std::move(call)));
  }
}

void Server::ReadCaller(Call& call) {
  std::string data;
  const Io got = ReadSome(call.Fd.Get(), data);
  if (got == Io::Again) return;
  if (got == Io::Closed) {
    CallerHungUp(call);
    return;
  }
  if (call.At() == Stage::WaitingForCall) {
    dialog_.Begin(call);
    return;
  }
  if (call.Kind == LineKind::Telnet) {
    std::string replies;
    data = call.Telnet.Decode(data, replies);
    call.Out += replies;
  }
  if (call.AtLogIn() && !call.Probe.Answered()) data = call.Probe.Take(data);
  if (call.Utf8) data = call.FromUtf8.Decode(data);
  if (call.At() == Stage::InDoor && call.Door.Dropped) return;
  call.Keys += data;
  TakeKeys(call);
}

// The caller's keys go to the host's dialog one at a time, while the caller's output has
// room, or to the door.
void Server::TakeKeys(Call& call) {
  size_t taken = 0;
  if (call.At() == Stage::InDoor) {
    for (char key : call.Keys) {
      if (!call.AfterAnswer.Drops(key)) call.Door.ToDoor += key;
    }
    taken = call.Keys.size();
  } else {
    while (taken < call.Keys.size() && !call.OutputFull()) {
      const Stage at = call.At();
      if (at == Stage::Detecting) break;  // the keys wait for the next prompt
      if (at != Stage::AskName && at != Stage::AskAnsi && at != Stage::AskUtf8 &&
          at != Stage::Menu) {
        // A key has started the door or ended the call: the rest is not for the host.
        taken = call.Keys.size();
        break;
      }
      const char key = call.Keys[taken++];
      if (call.AfterAnswer.Drops(key)) continue;
      call.SentKeys = true;
      dialog_.Key(call, key);
    }
  }
  call.Keys.erase(0, taken);
}

void Server::WriteCaller(Call& call) {
  const Io put = WriteSome(call.Fd.Get(), call.Out);
  if (put != Io::Closed) return;
  call.Out.clear();
  if (call.At() == Stage::Closing) {
    EndCall(call);
  } else {
    CallerHungUp(call);
  }
}

void Server::ReadDoor(Call& call) {
  std::string data;
  const Io got = ReadSome(call.Door.Fd.Get(), data);
  if (got == Io::Again) return;
  if (got == Io::Closed) {
    // The door has let go of its line: it ended, or it dropped DTR.
    call.Door.Fd.Reset();
    if (call.Door.Exited) DoorDone(call);
    return;
  }
  if (!call.Door.Dropped) call.Send(data);
}

void Server::WriteDoor(Call& call) {
  // A door that no longer reads loses what the caller typed for it with the door.
  if (WriteSome(call.Door.Fd.Get(), call.Door.ToDoor) == Io::Closed) call.Door.ToDoor.clear();
}

void Server::OpenDoor(Call& call) {
  if (!doors_.Start(call)) dialog_.DoorNotOpened(call);
}

void Server::DoorDone(Call& call) {
  const DoorEnd end = doors_.Finish(call);
  if (call.Kind == LineKind::Serial && !call.Door.Relayed) TakeSerialBack(call);
  if (call.Door.Dropped || !call.Fd) {
    EndCall(call);
  } else {
    dialog_.BackFromDoor(call, end, stopping_);
  }
}

void Server::CallerHungUp(Call& call) {
  log_.Line("node %d: caller hung up", call.Node);
  call.Out.clear();
  call.Keys.clear();
  if (call.At() == Stage::InDoor) {
    // The door sees its line end, takes it as a lost carrier and ends by itself.
    call.Door.Dropped = true;
    call.Door.DroppedAt = clock_.Now();
    call.Door.ToDoor.clear();
    call.Door.Fd.Reset();
    call.Fd.Reset();
    if (call.Door.Exited) DoorDone(call);
    return;
  }
  if (call.Kind == LineKind::Serial) call.Fd.Reset();
  EndCall(call);
}

void Server::EndCall(Call& call) {
  dialog_.Leave(call);
  call.Keys.clear();
  call.Out.clear();
  call.AfterAnswer.Forget();
  call.Door.ToDoor.clear();
  call.Door.Fd.Reset();
  if (call.Kind == LineKind::Serial) {
    // The line waits for the next caller, who starts afresh.
    HangUpSerial(call, stopping_, clock_.Now(), log_);
    call.User = bbs::HostUser{};
    call.Utf8 = false;
    call.Ansi = true;
    call.FromUtf8 = Utf8ToCp437{};
    call.Home = ClearScreenHome{};
    log_.Line("node %d: free", call.Node);
    return;
  }
  if (call.Fd) {
    // What the caller sent last is read and dropped: a socket closed with bytes unread ends
    // with a reset, which can cut off the last words on their way.
    std::string unread;
    for (int i = 0; i < 16 && ReadSome(call.Fd.Get(), unread) == Io::Done; ++i) unread.clear();
    ::shutdown(call.Fd.Get(), SHUT_RDWR);
    call.Fd.Reset();
  }
  call.MoveTo(Stage::Closing, log_);
  nodes_.Free(call.Node);
  log_.Line("node %d: free", call.Node);
}

}  // namespace

int RunHost(const HostOptions& options, const HostClock& clock) {
  HostLog log(clock);
  try {
    Server server(options, BbsDirectory::MakeOrOpen(options.Directory), clock, log);
    return server.Run();
  } catch (const std::exception& error) {
    log.Line("%s", error.what());
    return 1;
  }
}

int RunHost(const HostOptions& options) {
  const SystemClock clock;
  return RunHost(options, clock);
}

}  // namespace host
