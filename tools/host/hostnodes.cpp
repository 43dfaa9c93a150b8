#include "host/hostnodes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "frame/intent.h"
#include "host/hostserial.h"

namespace host {
namespace {

using namespace std::chrono_literals;

constexpr auto kDoorLineGrace = 2s;  // after the door's exit, for its last output
constexpr auto kHangUpTerm = 10s;    // a door still running this long after a drop...
constexpr auto kHangUpKill = 20s;    // ...is ended, and then killed
constexpr int32_t kLineRate = 38400;
constexpr char kGo = 'g';                   // the door may start: its record is written
constexpr size_t kLongestErrorLine = 1024;  // of the door's standard error, in the log

// The minutes of line 19 of the door's DOOR.SYS for a caller with `left`.
int16_t DropFileMinutes(int left) {
  return static_cast<int16_t>(std::min(left, 32767 / 60));
}

// The start time of a process that runs (not one that has ended and waits to be reaped), in
// clock ticks since boot, from /proc/PID/stat; nothing when there is no such process.
std::optional<uint64_t> ProcessStarted(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string stat = bbs::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The program's name, in parentheses, may hold anything: the fields follow its last ')'.
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = name + 2; i < stat.size(); ++i) {
    if (stat[i] == ' ' || stat[i] == '\n') {
      fields.push_back(field);
      field.clear();
    } else {
      field += stat[i];
    }
  }
  // Field 3 is the state, field 22 the start time.
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  return std::strtoull(fields[19].c_str(), nullptr, 10);
}

}  // namespace

// Ends a door that a host before this one started and that still runs, and waits until it is
// gone, so that it changes DOOR.SYS no more.
void DoorRunner::EndOldDoor(int node, const InDoorRecord& record) const {
  auto running = [&record] { return ProcessStarted(record.DoorPid) == record.DoorStarted; };
  if (!running()) return;
  log_.Line("node %d: the door of the last host still runs (process %d); ending it", node,
            static_cast<int>(record.DoorPid));
  // The door takes SIGTERM as the caller hanging up and ends at once.
  ::kill(record.DoorPid, SIGTERM);
  const auto start = clock_.Now();
  bool killed = false;
  while (running()) {
    const auto now = clock_.Now();
    if (!killed && now >= start + kHangUpTerm) {
      ::kill(record.DoorPid, SIGKILL);
      killed = true;
    } else if (now >= start + kHangUpKill) {
      log_.Line("node %d: the door of the last host does not end; settling its call all the same",
                node);
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

NodePool::NodePool(int serialLines, int telnetNodes)
    : firstTelnet_(serialLines + 1), busy_(static_cast<size_t>(serialLines + telnetNodes + 1)) {}

std::optional<int> NodePool::TakeTelnetNode() {
  for (int node = firstTelnet_; node <= Count(); ++node) {
    if (!busy_[static_cast<size_t>(node)]) {
      Take(node);
      return node;
    }
  }
  return std::nullopt;
}

void NodePool::Take(int node) {
  busy_[static_cast<size_t>(node)] = true;
}

void NodePool::Free(int node) {
  busy_[static_cast<size_t>(node)] = false;
}

DoorRunner::DoorRunner(const HostOptions& options, const BbsDirectory& bbs, const UserFile& users,
                       const sigset_t& childMask, const HostClock& clock, HostLog& log)
    : options_(options),
      bbs_(bbs),
      users_(users),
      childMask_(childMask),
      clock_(clock),
      log_(log) {}

bool DoorRunner::Start(Call& call) {
  const int left = call.MinutesLeft(clock_.Now());
  SaveTime(call, users_, log_, clock_.Now());
  if (!WriteDropFile(call, left)) return false;
  std::optional<DoorLine> line = OpenLine(call);
  if (!line) return false;
  if (!line->Relayed) LendSerialToDoor(call);
  WaitingDoor door = Spawn(call, *line);
  line->DoorsEnd.Reset();
  line->ErrorsDoorsEnd.Reset();
  if (door.Pid < 0 || !RecordInDoor(call, left, door)) {
    if (!line->Relayed) TakeSerialBack(call);
    return false;
  }
  [[maybe_unused]] const ssize_t put = ::write(door.Go.Get(), &kGo, 1);
  // What the serial line did not take before the door got it would come after the door.
  if (!line->Relayed) call.Out.clear();
  call.MoveTo(Stage::InDoor, log_);
  call.Door = DoorRun{};
  call.Door.Pid = door.Pid;
  call.Door.Fd = std::move(line->HostEnd);
  call.Door.Relayed = line->Relayed;
  call.Door.Errors = std::move(line->ErrorsHostEnd);
  call.Door.StartedAt = clock_.Now();
  call.Door.MinutesAtEntry = DropFileMinutes(left);
  log_.Line("node %d: %s enters the door (%d minutes left)", call.Node, call.User.Name.c_str(),
            left);
  return true;
}

bool DoorRunner::WriteDropFile(const Call& call, int left) const {
  bbs::DropFile drop;
  drop.Port = 1;
  drop.Rate = kLineRate;
  drop.Node = call.Node;
  drop.UserName = call.User.Name;
  drop.CallingFrom = call.From;
  drop.SecurityLevel = call.User.SecurityLevel;
  drop.TimesOn = call.User.TimesOn;
  drop.LastDate = StampToDropDate(call.PreviousCall);
  drop.MinutesLeft = DropFileMinutes(left);
  drop.Ansi = call.Ansi;
  drop.ScreenLength = 24;
  drop.UserRecordNumber = call.UserNumber;
  drop.MaxDailyKBytes = options_.Allowance.KBytes;
  drop.MainDirectory = bbs_.MainDirectory();
  drop.GenDirectory = bbs_.GenDirectory();
  drop.SysopName = bbs_.SysopName();
  drop.MaxDailyFiles = options_.Allowance.Files;
  drop.TimeCredit = 0;
  try {
    bbs_.PrepareNode(call.Node);
    bbs_.WriteDropFile(call.Node, drop);
  } catch (const std::exception& error) {
    log_.Line("node %d: %s", call.Node, error.what());
    return false;
  }
  return true;
}

std::optional<DoorRunner::DoorLine> DoorRunner::OpenLine(const Call& call) const {
  DoorLine line;
  // The door's standard error: a pipe the host reads as it comes, so that the door's notes
  // reach the host's log with the node and never wait for room.
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    log_.Line("node %d: pipe: %s", call.Node, std::strerror(errno));
    return std::nullopt;
  }
  line.ErrorsHostEnd.Reset(errors[0]);
  line.ErrorsDoorsEnd.Reset(errors[1]);
  SetNonBlocking(line.ErrorsHostEnd.Get(), true);
  line.Relayed = call.HostCarriesDoor();
  if (!line.Relayed) return line;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    log_.Line("node %d: socketpair: %s", call.Node, std::strerror(errno));
    return std::nullopt;
  }
  line.HostEnd.Reset(pair[0]);
  line.DoorsEnd.Reset(pair[1]);
  SetNonBlocking(line.HostEnd.Get(), true);
  return line;
}

DoorRunner::WaitingDoor DoorRunner::Spawn(const Call& call, const DoorLine& line) const {
  WaitingDoor door;
  // The door waits for a byte on this pipe, so that its record is written before it runs.
  int goPipe[2];
  if (::pipe2(goPipe, O_CLOEXEC) != 0) {
    log_.Line("node %d: pipe: %s", call.Node, std::strerror(errno));
    return door;
  }
  pc::UniqueFd goRead(goPipe[0]);
  door.Go.Reset(goPipe[1]);
  const int lineFd = line.Relayed ? line.DoorsEnd.Get() : call.Fd.Get();
  const int errorsFd = line.ErrorsDoorsEnd.Get();

  // Everything the child needs is made before it is forked.
  const std::string program = options_.DoorProgram;
  const std::string config = bbs_.NodeConfig(call.Node);
  const std::string folder = bbs_.DoorDirectory();
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(config.c_str()),
                        nullptr};
  door.Pid = ::fork();
  if (door.Pid == 0) {
    // The door runs in a session of its own, with no controlling terminal: its local screen
    // is kept in memory, and the sysop's terminal stays the host's.
    ::sigprocmask(SIG_SETMASK, &childMask_, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::setsid();
    ::close(door.Go.Get());  // the child's copy: the pipe ends when the host's goes
    char go = 0;
    while (::read(goRead.Get(), &go, 1) < 0 && errno == EINTR) {
    }
    if (go != kGo) ::_exit(127);
    ::dup2(lineFd, 0);
    ::dup2(lineFd, 1);
    ::dup2(errorsFd, 2);
    if (::chdir(folder.c_str()) == 0) ::execv(program.c_str(), argv);
    // On the door's standard error, which the host logs as the door's.
    const std::string why =
        "the door " + program + " cannot be started: " + std::strerror(errno) + "\n";
    [[maybe_unused]] const ssize_t put = ::write(2, why.data(), why.size());
    ::_exit(127);
  }
  if (door.Pid < 0) log_.Line("node %d: fork: %s", call.Node, std::strerror(errno));
  return door;
}

bool DoorRunner::RecordInDoor(const Call& call, int left, WaitingDoor& door) const {
  InDoorRecord record;
  record.UserNumber = call.UserNumber;
  record.Name = call.User.Name;
  record.MinutesLeft = static_cast<int16_t>(std::clamp(left, 0, 32767));
  record.DoorPid = door.Pid;
  record.DoorStarted = ProcessStarted(door.Pid).value_or(0);
  try {
    bbs_.WriteInDoor(call.Node, record);
  } catch (const std::exception& error) {
    // Without its record the door does not run: the pipe closes without the byte.
    log_.Line("node %d: %s", call.Node, error.what());
    door.Go.Reset();
    ::waitpid(door.Pid, nullptr, 0);
    return false;
  }
  return true;
}

void DoorRunner::ReadErrors(Call& call) const {
  DoorRun& door = call.Door;
  while (door.Errors) {
    std::string data;
    const Io got = ReadSome(door.Errors.Get(), data);
    if (got == Io::Again) return;
    if (got == Io::Closed) {
      // The door and whatever it started have let go of it.
      if (!door.ErrorLine.empty()) {
        log_.Text("node " + std::to_string(call.Node) + ": " + door.ErrorLine);
      }
      door.ErrorLine.clear();
      door.Errors.Reset();
      return;
    }
    for (char c : data) {
      if (c == '\n' || door.ErrorLine.size() >= kLongestErrorLine) {
        log_.Text("node " + std::to_string(call.Node) + ": " + door.ErrorLine);
        door.ErrorLine.clear();
        if (c == '\n') continue;
      }
      door.ErrorLine += c;
    }
  }
}

DoorEnd DoorRunner::Finish(Call& call) {
  // The door's last notes come before the host's line of its end.
  ReadErrors(call);
  if (!call.Door.ErrorLine.empty()) {
    log_.Text("node " + std::to_string(call.Node) + ": " + call.Door.ErrorLine);
  }
  const int status = call.Door.Status;
  call.Door.Pid = -1;
  call.Door.ToDoor.clear();
  call.Door.Fd.Reset();
  call.Door.Errors.Reset();
  call.Door.ErrorLine.clear();
  // A door killed within a commit of two files left its intent record: finished now, so that
  // the caller's vault agrees with the time credit the host applies, without waiting for the
  // next door's start.
  FinishDeadDoorsIntents();
  DoorEnd end;
  end.Credit = TimeCredit(call.Node);
  end.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  call.Credit += end.Credit.value_or(0);
  call.TakeDoorsCount(
      call.Door.MinutesAtEntry, end.Credit.value_or(0),
      std::chrono::duration_cast<std::chrono::seconds>(call.Door.ExitedAt - call.Door.StartedAt),
      call.Door.ExitedAt);
  // The caller's time is on the disk before the record goes: a host that dies between the
  // two settles the call again, the same way.
  SaveTime(call, users_, log_, clock_.Now(), UserFile::Write::Synced);
  try {
    bbs_.ClearInDoor(call.Node);
  } catch (const std::exception& error) {
    log_.Line("node %d: %s", call.Node, error.what());
  }
  char after[64] = "";
  if (call.Door.Dropped) {
    const double seconds =
        std::chrono::duration<double>(call.Door.ExitedAt - call.Door.DroppedAt).count();
    std::snprintf(after, sizeof after, ", %.2f s after the caller hung up", seconds);
  }
  if (WIFEXITED(status)) {
    log_.Line("node %d: door ended with exit code %d, time credit %d%s", call.Node, end.ExitCode,
              end.Credit.value_or(0), after);
  } else {
    log_.Line("node %d: door ended by signal %d, time credit %d%s", call.Node, end.Signal,
              end.Credit.value_or(0), after);
  }
  return end;
}

bool DoorRunner::Timers(Call& call, Clock::time_point now) const {
  if (call.At() != Stage::InDoor) return false;
  DoorRun& door = call.Door;
  if (door.Exited && door.Fd && now >= door.ExitedAt + kDoorLineGrace) {
    // Something the door started still holds its line; the door itself has ended.
    door.Fd.Reset();
    return true;
  }
  if (door.Dropped && !door.Exited) {
    if (door.Signalled == 0 && now >= door.DroppedAt + kHangUpTerm) {
      log_.Line("node %d: the door still runs after the caller hung up; ending it", call.Node);
      ::kill(door.Pid, SIGTERM);
      door.Signalled = SIGTERM;
    } else if (door.Signalled == SIGTERM && now >= door.DroppedAt + kHangUpKill) {
      log_.Line("node %d: killing the door", call.Node);
      ::kill(door.Pid, SIGKILL);
      door.Signalled = SIGKILL;
    }
  }
  return false;
}

std::optional<Clock::time_point> DoorRunner::NextTimer(const Call& call) const {
  if (call.At() != Stage::InDoor) return std::nullopt;
  const DoorRun& door = call.Door;
  if (door.Exited && door.Fd) return door.ExitedAt + kDoorLineGrace;
  if (door.Dropped && !door.Exited && door.Signalled != SIGKILL) {
    return door.DroppedAt + (door.Signalled == 0 ? kHangUpTerm : kHangUpKill);
  }
  return std::nullopt;
}

std::optional<int16_t> DoorRunner::TimeCredit(int node) const {
  try {
    if (const auto credit = bbs_.ReadTimeCredit(node)) return credit;
  } catch (const std::exception& error) {
    log_.Line("node %d: %s", node, error.what());
  }
  log_.Line("node %d: DOOR.SYS gave no time credit", node);
  return std::nullopt;
}

void DoorRunner::SettleLeftovers() const {
  for (int node : bbs_.NodeFolders()) {
    try {
      if (const auto record = bbs_.ReadInDoor(node)) Settle(node, *record);
    } catch (const std::exception& error) {
      log_.Line("node %d: the call left in the door cannot be settled: %s", node, error.what());
    }
  }
  // A door that died within a commit of two files left its intent record: finished now, the
  // old doors ended, as a door's start finishes it.
  FinishDeadDoorsIntents();
}

void DoorRunner::FinishDeadDoorsIntents() const {
  for (const intent::Finished& finished : intent::FinishLeftRecords(bbs_.DoorDirectory())) {
    log_.Line("finished %s left by a door that died: %s", finished.Record.c_str(),
              finished.Outcome.c_str());
  }
}

void DoorRunner::Settle(int node, const InDoorRecord& record) const {
  EndOldDoor(node, record);
  const std::optional<int16_t> credit = TimeCredit(node);
  const int left = std::clamp(record.MinutesLeft + credit.value_or(0), 0, 32767);
  bool named = false;
  const bool found = users_.Update(
      record.UserNumber,
      [&](bbs::HostUser& user) {
        named = NameKey(user.Name) == NameKey(record.Name);
        if (named) user.MinutesLeftToday = static_cast<int16_t>(left);
      },
      UserFile::Write::Synced);
  if (!found || !named) {
    throw std::runtime_error("record " + std::to_string(record.UserNumber) +
                             " of USERS.DAT is not " + record.Name + "'s");
  }
  bbs_.ClearInDoor(node);
  log_.Line(
      "node %d: settled the call of %s, in the door when the last host ended: time credit %d, "
      "%d minutes left",
      node, record.Name.c_str(), credit.value_or(0), left);
}

}  // namespace host
