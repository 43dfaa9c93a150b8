// The stand-in GAP BBS host: answers telnet calls on a loopback port and calls on serial lines,
// logs callers in by name, keeps their records in USERS.DAT, and runs the door for them on a
// free node with the call as the door's standard input and output.
#pragma once

#include "host/hostclock.h"
#include "host/hostoptions.h"

namespace host {

// Runs the host until SIGINT or SIGTERM; gives back the program's exit code. Tells the sysop
// on standard error what happens on each node, and first "listening on 127.0.0.1:PORT". The
// host's deadlines, days and log are on `clock`.
int RunHost(const HostOptions& options, const HostClock& clock);
int RunHost(const HostOptions& options);

}  // namespace host
