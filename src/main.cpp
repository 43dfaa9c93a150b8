// The program entry: the door on this machine, with the caller's line on standard input and
// output and the sysop's screen on the controlling terminal.
#include <string>

#include "door/door.h"
#include "frame/main.h"
#include "pc/host.h"
#include "pc/line.h"
#include "pc/serial.h"

int main(int argc, char** argv) {
  // The command tail, as DOS hands it to a program: the arguments as one text.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  // A hang-up (SIGHUP) or the BBS ending the door (SIGTERM) ends it as a lost carrier does,
  // at the next wait, with every file whole: for a local login as for a remote one.
  pc::InstallHangUpSignals();
  pc::SystemClock clock;
  std::unique_ptr<pc::Platform> platform = pc::MakeHostPlatform();
  pc::Pc machine(clock, *platform);
  pc::InstallSerialPorts(machine, 0, 1);
  Door door(machine);
  const int exitCode = RunKeepwell(door, tail);
  // The sysop's terminal keeps what the door last showed, as a PC's screen does until the BBS
  // draws its own.
  platform->Finish(machine);
  return exitCode;
}
