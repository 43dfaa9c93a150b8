// What the sysop chooses for a host: its BBS, its door, its lines and its limits.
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
  int LogInsPerAddress = 3;    // telnet calls at the log-in at once from one address
};

// The options of keepwell-host's command line (without the program's name), each with its
// value; false on an option it does not know, a value out of range, or neither a port nor a
// serial line.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options);

}  // namespace host
