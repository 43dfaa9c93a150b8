// The stand-in GAP BBS host's program: its options (keepwell-host --help lists them), then the
// host until SIGINT or SIGTERM.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/hostserver.h"

namespace {

// clang-format off
constexpr char kUsage[] =
    "Usage: keepwell-host --dir DIR [--port PORT] [--nodes N] [--tty PATH]...\n"
    "                     [--door PROGRAM] [--minutes M] [--idle SECONDS]\n"
    "                     [--login SECONDS] [--per-address N]\n";

// KEEPWELL_VERSION has to be a string literal, since the compiler joins it to the text around it.
// The defaults and ranges are plain text here, so a change to the options must be carried over by
// hand.
constexpr char kHelp[] =
    "keepwell-host " KEEPWELL_VERSION ", a stand-in GAP BBS for the Keepwell door.\n"
    "\n"
    "It makes DIR a complete BBS when DIR is empty or missing (or opens the BBS\n"
    "there), answers telnet calls on 127.0.0.1 and calls on serial lines, logs\n"
    "callers in by name, and runs the door for those who choose it, each call on a\n"
    "node of its own.\n"
    "It tells what happens on standard error, a dated line an event. SIGINT or\n"
    "SIGTERM stop it; a door still running ends as on a hang-up, its credit kept.\n"
    "\n"
    "  --dir DIR          the BBS's folder\n"
    "  --port PORT        telnet calls on 127.0.0.1:PORT; 0 takes a free port, which\n"
    "                     the log names\n"
    "  --nodes N          telnet calls at once (8; 1 to 250)\n"
    "  --tty PATH         a serial line, a node of its own; one --tty for each line\n"
    "  --door PROGRAM     the door (the keepwell beside this program)\n"
    "  --minutes M        each caller's minutes a day (60; 1 to 546)\n"
    "  --idle SECONDS     a call that gives no key at the host's prompts this long is\n"
    "                     hung up (300)\n"
    "  --login SECONDS    a call that has not reached the host's menu this long after\n"
    "                     it came in is hung up (60)\n"
    "  --per-address N    calls from one address logging in at once (3; 1 to 250)\n"
    "\n"
    "At least --port or one --tty is needed. Exit code 0 when stopped, 1 when the\n"
    "BBS or the door cannot be used, 2 for options it does not take.\n"
    "\n"
    "  keepwell-host --help       this text\n"
    "  keepwell-host --version    the version\n";
// clang-format on

void Usage() {
  std::fputs(kUsage, stderr);
  std::fputs("keepwell-host --help tells more.\n", stderr);
}

// `keepwell-host --help` and `--version`, alone on the command line, are answered on standard
// output; true when the command line was one of them.
bool AnsweredOption(int argc, char** argv) {
  // With a second argument the line goes to ParseHostOptions instead, even when the first is
  // --help.
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    std::fputs("keepwell-host " KEEPWELL_VERSION "\n", stdout);
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

// Follows the kernel's link to the running program, so the result depends on neither the current
// folder nor PATH: /opt/k/keepwell-host gives /opt/k/keepwell. When the link cannot be read the
// bare name comes back, and main then takes it from the current folder.
std::string BesideThisProgram(const std::string& name) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return name;
  return (self.parent_path() / name).string();
}

}  // namespace

// The order matters: --help and --version are answered before the options are parsed, and the door
// is checked before the host starts, so that a wrong path ends the program at once rather than at
// a caller's first try.
int main(int argc, char** argv) {
  if (AnsweredOption(argc, argv)) return 0;
  host::HostOptions options;
  if (!host::ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
    Usage();
    return 2;
  }
  if (options.DoorProgram.empty()) options.DoorProgram = BesideThisProgram("keepwell");
  std::error_code error;
  // An absolute path still names the same door if the current folder changes later. The error is
  // not looked at, because on failure absolute gives an empty path, which access then refuses.
  options.DoorProgram = std::filesystem::absolute(options.DoorProgram, error).string();
  if (::access(options.DoorProgram.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "keepwell-host: cannot run the door %s: %s\n", options.DoorProgram.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return host::RunHost(options);
}
