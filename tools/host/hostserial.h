// The host's serial lines: each is a node of its own, opened raw at 38400 bits a second; a
// key on the line is a call, and the host hangs up by dropping DTR for a moment. The door of a
// caller who takes code page 437 as it is gets the line itself.
#pragma once

#include "host/hostcall.h"

namespace host {

// Opens the node's line; when it cannot (the device is not there yet), tries again later.
void OpenSerial(Call& call, Clock::time_point now, HostLog& log);
// DTR back up after a hang-up, and the next attempt to open the line.
void SerialTimers(Call& call, Clock::time_point now, bool stopping, HostLog& log);
// Ends the call on the line: DTR off for a moment, as a modem needs to drop the call, what the
// caller sent dropped, and the node waits for the next call; a line that is gone is opened
// again later.
void HangUpSerial(Call& call, bool stopping, Clock::time_point now, HostLog& log);
// The line goes to the door as its own: blocking, as a door's line is.
void LendSerialToDoor(Call& call);
// And back to the host after the door: non-blocking and raw again, whatever the door set.
void TakeSerialBack(Call& call);

}  // namespace host
