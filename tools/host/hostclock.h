// The host's clock: the steady time its deadlines are measured on, and the wall-clock time of
// day its log, its days and its midnights are told by. The host takes one as a seam, so that
// a test can start the host's day at a moment of its choosing and move it on.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

namespace host {

using Clock = std::chrono::steady_clock;

class HostClock {
 public:
  virtual ~HostClock() = default;
  // The time the host's deadlines are measured on; never goes back.
  virtual Clock::time_point Now() const = 0;
  // The time of day, as time(2) gives it.
  virtual std::time_t WallNow() const = 0;
  // The longest the host may wait for its descriptors before it looks at this clock again;
  // nothing when the host need look only at the deadlines it has.
  virtual std::optional<std::chrono::milliseconds> LongestWait() const { return std::nullopt; }
};

// The system's clocks.
class SystemClock final : public HostClock {
 public:
  Clock::time_point Now() const override { return Clock::now(); }
  std::time_t WallNow() const override { return std::time(nullptr); }
};

// The local date and time now.
std::tm LocalNow(const HostClock& clock);
// Today as the stamp YYYYMMDD, in local time.
int32_t TodayStamp(const HostClock& clock);
// The next local midnight, on the clock's steady time.
Clock::time_point NextMidnight(const HostClock& clock);

}  // namespace host
