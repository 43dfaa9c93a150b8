// One call on one node: the caller's line with what waits to go out on it and what came in
// and is not taken yet, where the caller is in the host's dialog, the caller's account for the
// length of the call, and the door while it runs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "host/bbsfiles.h"
#include "host/hostbbs.h"
#include "host/hostcharset.h"
#include "host/hostclock.h"
#include "host/hostlog.h"
#include "host/hostloop.h"
#include "host/hosttelnet.h"
#include "host/hostterminal.h"
#include "pc/uniquefd.h"

namespace host {

enum class LineKind { Telnet, Serial };

enum class Stage {
  New,             // made, not yet answered
  WaitingForCall,  // a serial line between calls
  AskName,
  Detecting,  // logged in; the terminal's cursor reports are awaited, a second at most
  AskAnsi,
  AskUtf8,
  Menu,
  OpeningDoor,  // a serial line: the host's last words go out before the door takes the line
  InDoor,
  Closing,  // the last words are on their way; then the line is hung up
};

// The stage's name in the log.
const char* StageName(Stage stage);
// True when a call may step from `from` to `to` (see kStageSteps in hostcall.cpp).
bool StageStepAllowed(LineKind kind, Stage from, Stage to);

// After a one-key answer, the Enter that a caller presses after it (CR, CR LF, CR NUL, or a
// lone LF or NUL) belongs to that answer and is no key of its own.
class AnswerEnd {
 public:
  void Expect() { state_ = State::Any; }
  void Forget() { state_ = State::None; }
  // True when `key` ends the last answer and is to be dropped.
  bool Drops(char key);

 private:
  enum class State { None, Any, AfterCr };
  State state_ = State::None;
};

// The door while it runs for a call.
struct DoorRun {
  pid_t Pid = -1;
  // The host's end of the door's line, when the host carries the door's bytes (every telnet
  // call, and a serial caller whose terminal wants UTF-8); otherwise the door has the serial
  // line itself.
  pc::UniqueFd Fd;
  bool Relayed = false;
  std::string ToDoor;  // the caller's bytes on their way to the door
  // The host's end of the door's standard error, whose lines go to the host's log, and the
  // start of a line not yet ended.
  pc::UniqueFd Errors;
  std::string ErrorLine;
  Clock::time_point StartedAt;
  int16_t MinutesAtEntry = 0;  // line 19 of its DOOR.SYS
  bool Exited = false;
  int Status = 0;
  Clock::time_point ExitedAt;
  bool Dropped = false;  // the caller hung up while the door ran
  Clock::time_point DroppedAt;
  int Signalled = 0;  // 0, then SIGTERM, then SIGKILL sent after a drop
};

// How the door ended.
struct DoorEnd {
  int ExitCode = 0;  // -1 when a signal ended it
  int Signal = 0;
  std::optional<int16_t> Credit;  // line 42 of DOOR.SYS, when it holds a minute count
};

// Every part of the host reads a call's stage; only MoveTo changes it.
class Call {
 public:
  LineKind Kind = LineKind::Telnet;
  int Node = 0;
  std::string From;     // the caller's address and port, or the serial line's path
  std::string Address;  // a telnet caller's address alone
  Clock::time_point ConnectedAt;

  // The caller's line.
  pc::UniqueFd Fd;
  TelnetCodec Telnet;
  Utf8ToCp437 FromUtf8;
  ClearScreenHome Home;
  bool Ansi = true;
  bool Utf8 = false;
  std::string Out;   // on its way to the caller, as on the wire
  std::string Keys;  // come from the caller, not taken yet
  AnswerEnd AfterAnswer;
  bool SentKeys = false;  // a key has reached the host's prompts
  TerminalProbe Probe;
  Clock::time_point ProbeDeadline;
  std::string Field;  // the answer being typed
  Clock::time_point IdleDeadline;
  Clock::time_point LogInDeadline;  // to reach the host's menu
  Clock::time_point FlushDeadline;  // for the last words

  // The caller, once logged in.
  int32_t UserNumber = -1;
  bbs::HostUser User;
  int32_t PreviousCall = 0;
  int32_t Day = 0;  // the day whose totals the caller has, YYYYMMDD
  int MinutesAtLogon = 0;
  int Credit = 0;  // minutes the door gave or took, all door runs of this call
  // Seconds taken off besides the time online: where the door reckoned the caller's time
  // lower than the host, the door's count holds.
  int64_t ChargedSeconds = 0;
  Clock::time_point LogonTime;

  DoorRun Door;

  // A serial line: its path, when to try to open it again, when to raise DTR again.
  std::string SerialPath;
  std::optional<Clock::time_point> ReopenAt;
  std::optional<Clock::time_point> RaiseDtrAt;

  Stage At() const { return stage_; }
  // The one way a call's stage changes: a step the table allows, with a line in the log; a
  // step to the stage the call is at changes nothing. Throws std::logic_error on a step the
  // table does not allow.
  void MoveTo(Stage next, HostLog& log);

  bool LoggedIn() const { return UserNumber >= 0; }
  bool AtLogIn() const {
    return stage_ == Stage::AskName || stage_ == Stage::Detecting || stage_ == Stage::AskAnsi ||
           stage_ == Stage::AskUtf8;
  }
  bool OutputFull() const { return Out.size() >= kPendingLimit; }
  // The host carries the door's bytes for a telnet caller, and for a serial caller whose
  // terminal wants UTF-8; otherwise the door has the serial line itself.
  bool HostCarriesDoor() const { return Kind == LineKind::Telnet || Utf8; }
  // The caller's time reckoned as the door reckons it: whole seconds online, and minutes
  // rounded to the nearest, an exact half to the even one; the time is up at 0 minutes.
  int64_t SecondsLeft(Clock::time_point now) const;
  int MinutesLeft(Clock::time_point now) const;
  Clock::time_point TimeUpAt() const;
  // The door has ended at `end` after `ran` with its time credit added: its own count of the
  // caller's time (the minutes it was given and its credit, less the whole seconds it ran)
  // holds where it is lower than the host's. Never where it is higher, so that the minute the
  // door rounded up at its entry is not given back.
  void TakeDoorsCount(int16_t minutesAtEntry, int credit, std::chrono::seconds ran,
                      Clock::time_point end);
  // Text of code page 437 for the caller, as the caller's terminal wants it.
  void Send(const std::string& text);

 private:
  Stage stage_ = Stage::New;
};

// The caller's minutes left at `now`, into the caller's record in USERS.DAT.
void SaveTime(Call& call, const UserFile& users, HostLog& log, Clock::time_point now,
              UserFile::Write write = UserFile::Write::Cached);

}  // namespace host
