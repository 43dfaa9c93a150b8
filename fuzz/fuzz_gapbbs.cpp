// GAPBBS.CNF: the events flag at byte 952 of a file of any length.
#include "frame/hostfiles.h"
#include "fuzzdoor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ClearFolder();
  fuzz::WriteFile("GAPBBS.CNF", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Machine machine;
  fuzz::Guarded([&] {
    ReadEventsFlag(machine.TheDoor);
    if (machine.TheDoor.EventsActive.size() > 1) std::abort();
  });
  return 0;
}
