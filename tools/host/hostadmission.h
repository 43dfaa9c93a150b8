// Who gets a telnet node when calls come in faster than callers log in, on the model of sshd's
// MaxStartups and PerSourceMaxStartups: a call that has not logged in yet is one of a few that
// its address may have at once, and when every node is taken the node goes to the new call at
// the cost of the address that has called most within the log-in limit (its newest call, one
// that has sent nothing first), so that a script that calls over and over, however fast and
// from however many connections, takes only its own calls' nodes, and a caller who logs in
// within the log-in limit gets in.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <unordered_map>

#include "host/hostcall.h"
#include "host/hostcalls.h"
#include "host/hostclock.h"

namespace host {

class Admission {
 public:
  // `perAddress`: calls at the log-in at once from one address; `window`: how long a call
  // counts for its address's load (the log-in limit).
  Admission(int perAddress, std::chrono::seconds window);

  // A call has come in from `address` (an address without its port) at `now`.
  void Count(const std::string& address, Clock::time_point now);
  // The calls from `address` within the window, the last one counted included.
  int Load(const std::string& address, Clock::time_point now) const;
  // The address has as many calls at the log-in as it may have.
  bool Full(const std::string& address, const CallRegistry& calls) const;

  // Every telnet node is taken and a call has come in from `address`: the call at the log-in
  // that gives its node to it. Nothing when the new call is the one to go, or when every
  // telnet node has a caller who has logged in. Among the calls at the log-in and the new
  // call, the address with the greatest load goes first (on a tie, one with a call that has
  // sent nothing, and then the one whose call has waited longest), and of that address's
  // calls one that has sent nothing, the newest first.
  Call* ToGo(const std::string& address, const CallRegistry& calls, Clock::time_point now) const;

 private:
  void Forget(Clock::time_point now);

  int perAddress_;
  std::chrono::seconds window_;
  // When each address's recent calls came in, oldest first, at most kRemembered of them.
  std::unordered_map<std::string, std::deque<Clock::time_point>> recent_;
};

}  // namespace host
