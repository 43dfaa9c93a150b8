// DOOR.SYS as the BBS may leave it: read into DoorState, its 52 lines kept, the time credit of
// line 42 changed and the file written back whole.
#include "door/initdoor.h"
#include "door/number.h"
#include "fuzzdoor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto change = input.ConsumeIntegral<int16_t>();
  const std::string drop = input.ConsumeRemainingBytesAsString();
  fuzz::ClearFolder();
  fuzz::WriteFile("DOOR.SYS", drop);
  fuzz::Machine machine;
  Door& door = machine.TheDoor;
  fuzz::Guarded([&] {
    if (ReadDropFile(door) != 0) std::abort();  // the file is there
    LoadDropFileLines(door);
    AddToTimeCredit(door, change);
    if (RewriteDropFile(door) != 1) std::abort();
    // The rewritten file is 52 whole lines, each the line kept in memory.
    std::string expected;
    for (int line = 1; line <= 52; ++line) expected += door.DropFileLines[line] + "\r\n";
    if (fuzz::ReadFile("DOOR.SYS") != expected) std::abort();
  });
  return 0;
}
