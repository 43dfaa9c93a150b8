// Writes a demo GAP BBS into a folder, with a DOOR.SYS for a local login, so that the door can
// be tried from a terminal: keepwell-demo DIR prints the configuration file's path.
// keepwell-demo --samples DIR writes only the sample HELP, HELPG, ENEWS and ENEWSG files.
#include <cstdio>
#include <string>

#include "host/bbsfiles.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--samples") {
    try {
      bbs::WriteSampleFiles(argv[2]);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "keepwell-demo: %s\n", error.what());
      return 1;
    }
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: keepwell-demo DIR | keepwell-demo --samples DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  bbs::HostUser sysop;
  sysop.Name = "THE SYSOP";
  sysop.SecurityLevel = 100;
  bbs::HostUser caller;
  caller.Name = "DEMO CALLER";
  caller.BytesToday = 1250000;
  caller.FilesToday = 3;
  bbs::DropFile drop;
  drop.Port = 0;
  drop.UserName = "DEMO CALLER";
  drop.UserRecordNumber = 1;
  drop.MinutesLeft = 60;
  try {
    std::printf("%s\n", bbs::MakeBbs(root, {sysop, caller}, drop, true).c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "keepwell-demo: %s\n", error.what());
    return 1;
  }
  return 0;
}
