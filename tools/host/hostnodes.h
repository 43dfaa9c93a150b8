// The host's nodes and the door that runs on them: which node a call gets, which call gives
// its node up when every one is taken, and the door's process from DOOR.SYS to its time
// credit, with the node's record of the caller in the door, which lets the next start of a
// host that was killed settle a call that was in the door.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <vector>

#include "host/hostbbs.h"
#include "host/hostcall.h"
#include "host/hostclock.h"
#include "host/hostlog.h"
#include "host/hostoptions.h"
#include "pc/uniquefd.h"

namespace host {

// Serial lines come first, a node each; the telnet nodes follow.
class NodePool {
 public:
  NodePool(int serialLines, int telnetNodes);
  int Count() const { return static_cast<int>(busy_.size()) - 1; }
  std::optional<int> TakeTelnetNode();
  void Take(int node);
  void Free(int node);

 private:
  int firstTelnet_;
  std::vector<bool> busy_;  // by node number
};

class DoorRunner {
 public:
  DoorRunner(const HostOptions& options, const BbsDirectory& bbs, const UserFile& users,
             const sigset_t& childMask, const HostClock& clock, HostLog& log);

  // The caller's DOOR.SYS, the door's line, the door started, and the node's record of the
  // caller in the door, after which the door runs, with the call as its standard input and
  // output. False when the door cannot be started.
  bool Start(Call& call);
  // The door has exited and let go of its line: its last notes go to the log, its time credit
  // and its reckoning of the caller's time to the caller's record, and then the node's record
  // is cleared.
  DoorEnd Finish(Call& call);
  // What the door has written to its standard error, a line of the log a line.
  void ReadErrors(Call& call) const;
  // A door that outlives its line, and one that still runs after the caller hung up. True
  // when the door is done with and Finish is due.
  bool Timers(Call& call, Clock::time_point now) const;
  std::optional<Clock::time_point> NextTimer(const Call& call) const;

  // At start-up, before any call: every node whose record says a caller was in the door when
  // the last host ended. The caller's minutes become those at the door's start with line 42
  // of that node's DOOR.SYS, the record is cleared, and the log says so. The minutes are set,
  // not added to, so that a host killed while it settles settles the same way the next time.
  void SettleLeftovers() const;

 private:
  // Finishes the intent records that dead doors left in the door's folder, and logs each.
  void FinishDeadDoorsIntents() const;
  // The door's line: a socket pair when the host carries the door's bytes, else the call's own
  // serial line.
  struct DoorLine {
    bool Relayed = false;
    pc::UniqueFd HostEnd;
    pc::UniqueFd DoorsEnd;
    pc::UniqueFd ErrorsHostEnd;  // the door's standard error
    pc::UniqueFd ErrorsDoorsEnd;
  };
  // A door started and waiting for the byte on `Go` that lets it run.
  struct WaitingDoor {
    pid_t Pid = -1;
    pc::UniqueFd Go;
  };

  // The node's DOOR.SYS for the caller, who has `left` minutes.
  bool WriteDropFile(const Call& call, int left) const;
  std::optional<DoorLine> OpenLine(const Call& call) const;
  WaitingDoor Spawn(const Call& call, const DoorLine& line) const;
  // The node's record of the caller in the door; when it cannot be written, the door is let
  // go without running.
  bool RecordInDoor(const Call& call, int left, WaitingDoor& door) const;

  // Line 42 of the node's DOOR.SYS; nothing, and a line in the log, when it gives none.
  std::optional<int16_t> TimeCredit(int node) const;
  void Settle(int node, const InDoorRecord& record) const;
  void EndOldDoor(int node, const InDoorRecord& record) const;

  const HostOptions& options_;
  const BbsDirectory& bbs_;
  const UserFile& users_;
  const sigset_t& childMask_;
  const HostClock& clock_;
  HostLog& log_;
};

}  // namespace host
