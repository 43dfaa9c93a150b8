// The date utilities with the texts and numbers the door hands them: date texts from the clock
// and the sysop's answers, stamps from VAULTUSR.DAT, day counts, event start times.
#include "frame/dates.h"
#include "fuzzdoor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto month = input.ConsumeIntegral<int16_t>();
  const auto day = input.ConsumeIntegral<int16_t>();
  const auto year = input.ConsumeIntegral<int16_t>();
  const auto days = input.ConsumeIntegral<int32_t>();
  const auto direction = input.ConsumeIntegralInRange<int16_t>(0, 1);
  const auto stamp = input.ConsumeIntegral<int32_t>();
  const auto serial = input.ConsumeIntegral<int32_t>();
  const std::string text = input.ConsumeRandomLengthString(64);

  IsLeapYear(year);
  fuzz::Guarded([&] {
    if (CheckDate(month, day, year) == 0) {
      // A date that passes the check has a weekday and comes back from its serial.
      Weekday1(month, day, year);
      int16_t m = 0, d = 0, y = 0;
      Dater2A(DateToSerial(month, day, year < 100 ? static_cast<int16_t>(year + 1900) : year), m, d,
              y);
    }
  });
  fuzz::Guarded([&] { DateToSerial(month, day, year); });
  fuzz::Guarded([&] { Weekday1(month, day, year); });
  fuzz::Guarded([&] {
    int16_t m = 0, d = 0, y = 0;
    Dater2A(serial, m, d, y);
  });
  fuzz::Guarded([&] {
    std::string result;
    int16_t status = -1;
    CalcDate(text, days, direction, result, status);
    if (status == 0 && result.size() != text.size()) std::abort();
  });
  fuzz::Guarded([&] {
    std::string filled = text;
    FillDate(month, day, year, filled);
    if (filled.size() != text.size()) std::abort();
  });
  fuzz::Guarded([&] { DateToStamp(text); });
  fuzz::Guarded([&] { StampToDate(stamp); });
  fuzz::Guarded([&] { TimeToSeconds(text); });
  return 0;
}
