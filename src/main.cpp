// The program entry: the door on this machine, with the caller's line on standard input and
// output and the sysop's screen on the controlling terminal.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "door/door.h"
#include "keepwell.h"
#include "pc/host.h"
#include "pc/line.h"
#include "pc/noteline.h"
#include "pc/serial.h"

namespace {

// clang-format off
constexpr char kUsage[] =
    "Usage: keepwell CONFIG-FILE\n"
    "Keepwell " KEEPWELL_VERSION ", the time bank door for callers of a GAP BBS.\n"
    "\n"
    "The BBS starts it once for each caller, in the door's folder (where it keeps\n"
    "VAULTUSR.DAT), with the path of the door's configuration file. The caller's\n"
    "line is standard input and output (a socket, a pipe, a pty or a serial tty);\n"
    "the sysop's screen and keys are the controlling terminal, and without one the\n"
    "door runs headless. Each call is logged in KEEPWELL.LOG in the door's folder;\n"
    "KEEPWELL_LOG=FILE names another file, KEEPWELL_LOG=off writes none.\n"
    "\n"
    "Exit code 0: the caller goes back to the BBS (also after a refusal, a lost\n"
    "carrier or an error report). Exit code 62: the caller said goodbye, and the\n"
    "door has hung up the line.\n"
    "\n"
    "  keepwell --help       this text\n"
    "  keepwell --version    the version\n";
// clang-format on

// What begins each of the sysop's notes on standard error.
constexpr char kNote[] = "keepwell: ";
// How long the notes still waiting at the end may hold the program's end up.
constexpr int kLastNotesMs = 1000;

// `keepwell --help` and `keepwell --version`, alone on the command line, are answered on
// standard output; true when the command line was one of them.
bool AnsweredOption(int argc, char** argv) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    std::fputs("keepwell " KEEPWELL_VERSION "\n", stdout);
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

// What ends the program when an exception escapes everything, which RunKeepwell does not let
// happen: a line on standard error and the end. It stands in for the C++ library's own, which
// would name the exception through its demangler, code the door would otherwise carry for
// nothing.
namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = [] {
  constexpr char kNote[] = "keepwell: ended by an error it could not handle\n";
  if (::write(STDERR_FILENO, kNote, sizeof kNote - 1) < 0) {
    // Nothing more can be told.
  }
  std::abort();
};
}  // namespace __cxxabiv1

// The static C library's start asks the kernel where the program's file is (a readlink of
// /proc/self/exe, the first look into /proc and one of the dearest system calls of the start)
// for "$ORIGIN" in the search paths of libraries loaded at run time, which the door never
// loads. The link hands that question here (-Wl,--wrap=_dl_get_origin); the answer is the
// library's own for an origin it cannot tell, with which "$ORIGIN" names no folder.
extern "C" const char* __wrap__dl_get_origin();
extern "C" const char* __wrap__dl_get_origin() {
  return reinterpret_cast<const char*>(-1);
}

int main(int argc, char** argv) {
  if (AnsweredOption(argc, argv)) return 0;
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
  // The door is handed its configuration file's path in upper case, as DOS hands it over; the
  // folders of it are found in the spelling the BBS gave before any folder is read.
  machine.dos.NoteSpelling(tail);
  pc::InstallSerialPorts(machine, 0, 1);
  Door door(machine);
  // The sysop's notes (a refusal, a log that cannot be written) on standard error, where it is
  // not the caller's line; on the sysop's own terminal only what the door's screen cannot show.
  const pc::StandardError errors = pc::WhatIsStandardError();
  // They never hold the door up: a standard error that takes no more drops them, and counts.
  if (errors == pc::StandardError::Separate) door.Log.Notes = pc::NoteLine(STDERR_FILENO, kNote);
  door.Log.HoldNotes = errors == pc::StandardError::SysopTerminal;
  const int exitCode = RunKeepwell(door, tail);
  // The sysop's terminal keeps what the door last showed, as a PC's screen does until the BBS
  // draws its own; the notes held for it follow.
  if (platform->Finish(machine) && !door.Log.HeldNotes.empty()) {
    door.Log.Notes = pc::NoteLine(STDERR_FILENO, kNote);
    const std::string& held = door.Log.HeldNotes;
    for (size_t start = 0, end = 0; start < held.size(); start = end) {
      end = held.find('\n', start);
      end = end == std::string::npos ? held.size() : end + 1;
      door.Log.Notes.Write(std::string_view(held).substr(start, end - start));
    }
  }
  // What still waits gets a moment to go; the BBS is not kept waiting for more.
  door.Log.Notes.Flush(kLastNotesMs);
  return exitCode;
}
