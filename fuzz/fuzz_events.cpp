// EVENTS.DAT: 45-byte records of any content, and the limit the next event puts on the
// caller's time at any moment of any day.
#include "frame/hostfiles.h"
#include "fuzzdoor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  pc::LocalDateTime now;
  now.Year = input.ConsumeIntegralInRange<int>(1980, 2099);
  now.Month = input.ConsumeIntegralInRange<int>(1, 12);
  now.Day = input.ConsumeIntegralInRange<int>(1, 31);
  now.Hour = input.ConsumeIntegralInRange<int>(0, 23);
  now.Minute = input.ConsumeIntegralInRange<int>(0, 59);
  now.Second = input.ConsumeIntegralInRange<int>(0, 59);
  const auto maxTime = input.ConsumeIntegral<int16_t>();
  fuzz::ClearFolder();
  fuzz::WriteFile("EVENTS.DAT", input.ConsumeRemainingBytesAsString());
  fuzz::Machine machine;
  machine.Clock.Set(now);
  Door& door = machine.TheDoor;
  door.Config.MaxTime = maxTime;
  fuzz::Guarded([&] {
    LoadEvents(door);
    const int16_t limit = NextEventLimit(door);
    // At most two days ahead, and MAXTIME never raised.
    if (limit > 2880 || door.Config.MaxTime > maxTime) std::abort();
  });
  return 0;
}
