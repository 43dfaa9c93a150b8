// The stand-in GAP BBS host:
//   keepwell-host --dir DIR [--port PORT] [--nodes N] [--tty PATH]... [--door PROGRAM]
//                 [--minutes M] [--idle SECONDS] [--login SECONDS]
// makes DIR a complete BBS when it is empty (or opens the one there), answers telnet calls on
// 127.0.0.1:PORT (0: any free port, which it reports) with N nodes, and calls on each serial
// line PATH, and runs the door PROGRAM (by default the keepwell beside this program) for the
// callers who choose it. Every caller gets M minutes a day (60); a call that gives no key at
// the host's own prompts for --idle SECONDS (300), or has not reached the host's menu within
// --login SECONDS of the call (60), is hung up. SIGINT or SIGTERM end it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/hostserver.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: keepwell-host --dir DIR [--port PORT] [--nodes N] [--tty PATH]...\n"
               "                     [--door PROGRAM] [--minutes M] [--idle SECONDS]\n"
               "                     [--login SECONDS]\n");
}

std::string BesideThisProgram(const std::string& name) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return name;
  return (self.parent_path() / name).string();
}

}  // namespace

int main(int argc, char** argv) {
  host::HostOptions options;
  if (!host::ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
    Usage();
    return 2;
  }
  if (options.DoorProgram.empty()) options.DoorProgram = BesideThisProgram("keepwell");
  std::error_code error;
  options.DoorProgram = std::filesystem::absolute(options.DoorProgram, error).string();
  if (::access(options.DoorProgram.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "keepwell-host: cannot run the door %s: %s\n", options.DoorProgram.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return host::RunHost(options);
}
