// The stand-in GAP BBS host: answers telnet calls on a loopback port and calls on serial lines,
// logs callers in by name, keeps their records in USERS.DAT, and runs the door for them on a
// free node with the call as the door's standard input and output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/hostbbs.h"

namespace host {

struct HostOptions {
  std::string Directory;                 // the BBS directory, made when empty
  std::string DoorProgram;               // the door's program
  std::optional<int> Port;               // telnet on 127.0.0.1; 0 takes any free port
  int TelnetNodes = 8;                   // calls at once over telnet
  std::vector<std::string> SerialLines;  // each a node of its own, before the telnet nodes
  DailyAllowance Allowance;
  int IdleLimitSeconds = 300;  // at the host's own prompts
  int LogInLimitSeconds = 60;  // from the call to the host's menu
};

// Runs the host until SIGINT or SIGTERM; gives back the program's exit code. Tells the sysop
// on standard error what happens on each node, and first "listening on 127.0.0.1:PORT".
int RunHost(const HostOptions& options);

}  // namespace host
