#include "door/gettime.h"

#include <string>

#include "door/door.h"
#include "door/number.h"

namespace {

// Days before each month, less one.
constexpr int kDayTable[13] = {0, -1, 30, 58, 89, 119, 150, 180, 211, 242, 272, 303, 333};

int Field(const std::string& text, size_t start, size_t length) {
  return static_cast<int>(ReadNumber(text.substr(start, length)));
}

}  // namespace

int32_t GetTime(Door& door) {
  // The time and the date of one reading of the clock, so that a reading at midnight never
  // pairs the old day's time with the new day's date (a day too late).
  const pc::LocalDateTime now = door.Pc.clock.Now();
  const std::string time = pc::FormatTime(now);
  const std::string date = pc::FormatDate(now);
  const int hours = Field(time, 0, 2);
  const int minutes = Field(time, 3, 2);
  const int seconds = Field(time, 6, 2);
  const int month = Field(date, 0, 2);
  const int day = Field(date, 3, 2);
  const int year = Field(date, 6, 4);
  const int32_t y = year - 1980;
  const int32_t leapDays = (y + 3) / 4;
  int32_t dayOfYear = kDayTable[month >= 1 && month <= 12 ? month : 1] + day;
  if (y % 4 == 0 && month > 2) ++dayOfYear;
  // 32-bit arithmetic, as the count is kept: it wraps in 2038 like every 32-bit clock, and only
  // differences are used.
  const uint32_t result = static_cast<uint32_t>(y * 365 + dayOfYear + leapDays) * 86400u +
                          static_cast<uint32_t>(hours * 3600 + minutes * 60 + seconds) + 315532800u;
  return static_cast<int32_t>(result);
}
