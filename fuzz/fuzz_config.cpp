// The configuration file and its per-level side files (CONFIG.TXT, LOGINS.TXT, TIMEBANK.TXT,
// ...): the head of two lines, then lines 3 to 13, for a caller of any security level.
#include "door/initdoor.h"
#include "frame/config.h"
#include "fuzzdoor.h"

namespace {

constexpr const char* kSideFiles[] = {"CONFIG.TXT",   "LOGINS.TXT",  "TIMEBANK.TXT", "MAXTIME.TXT",
                                      "FILEBANK.TXT", "MAXFILE.TXT", "BYTEBANK.TXT", "MAXBYTE.TXT"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto level = input.ConsumeIntegral<int16_t>();
  fuzz::ClearFolder();
  fuzz::WriteFile("KEEPWELL.CFG", input.ConsumeRandomLengthString(2048));
  for (const char* name : kSideFiles) {
    if (input.ConsumeBool()) fuzz::WriteFile(name, input.ConsumeRandomLengthString(512));
  }
  fuzz::Machine machine;
  Door& door = machine.TheDoor;
  door.State.SecurityLevel = level;
  fuzz::Guarded([&] {
    ReadConfigHead(door, fuzz::Folder() + "/KEEPWELL.CFG");
    door.State.SecurityLevel = level;
    ReadConfig(door);
  });
  SplitConfigLine(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
