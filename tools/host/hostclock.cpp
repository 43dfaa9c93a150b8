/*
 * Turns the clock's wall time into local dates, and finds the next local midnight as a point on
 * its steady time.
 */
#include "host/hostclock.h"

#include <algorithm>
#include <cmath>

namespace host {

std::tm LocalNow(const HostClock& clock) {
  const std::time_t now = clock.WallNow();
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

int32_t TodayStamp(const HostClock& clock) {
  const std::tm local = LocalNow(clock);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

Clock::time_point NextMidnight(const HostClock& clock) {
  const std::time_t now = clock.WallNow();
  std::tm next{};
  localtime_r(&now, &next);
  next.tm_mday += 1;
  next.tm_hour = next.tm_min = next.tm_sec = 0;
  // Midnight may fall under the other daylight-saving setting, so mktime works it out.
  next.tm_isdst = -1;
  const double seconds = std::difftime(std::mktime(&next), now);
  return clock.Now() + std::chrono::seconds(std::max<long long>(1, std::llround(seconds)));
}

}  // namespace host
