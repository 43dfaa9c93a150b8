// The system clock: date and time of day as DOS gives them, hundredths of a second, and the
// BIOS timer tick count (about 18.2 ticks a second, at 0040:006C); beside them a steady clock
// that never jumps, by which the door counts the time that passes, whatever is done to the time
// of day (a change to or from daylight-saving time, the sysop setting the clock). `FakeClock`
// keeps its own two, which only move when told to or when the door sleeps.
#pragma once

#include <poll.h>

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

namespace pc {

struct LocalDateTime {
  int Year = 1980, Month = 1, Day = 1;
  int Hour = 0, Minute = 0, Second = 0, Hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime Now() = 0;
  // Milliseconds of the steady clock, from a start of its own.
  virtual int64_t SteadyMs() = 0;
  // Sleeps about `ms` milliseconds, or less when one of `watched` has an event first (left in
  // its `revents`); gives back the milliseconds slept. A fake clock moves its time instead.
  virtual int SleepWatching(int ms, std::span<pollfd> watched) = 0;
  void SleepMs(int ms) { SleepWatching(ms, {}); }

  // Milliseconds since midnight, local time. The tick count moves with these, not with the
  // hundredths of `Now`, so a wait for the next tick can end at the tick itself.
  virtual int64_t MillisecondsOfDay();

  // The BIOS tick count since midnight.
  uint32_t Ticks();
  // Milliseconds from `msOfDay` until the tick count next moves (at least 1).
  static int MillisecondsToNextTick(int64_t msOfDay);
  // mm-dd-yyyy, as DOS's DATE$ gives it.
  std::string DateText();
  // hh:mm:ss, as DOS's TIME$ gives it.
  std::string TimeText();
};

class SystemClock final : public Clock {
 public:
  LocalDateTime Now() override;
  int64_t SteadyMs() override;
  int64_t MillisecondsOfDay() override;
  int SleepWatching(int ms, std::span<pollfd> watched) override;

 private:
  // The local date and time change once a second: the conversion is kept for that second.
  void ConvertSecond(time_t second);
  time_t convertedSecond_ = -1;
  tm local_{};
};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(LocalDateTime start);
  LocalDateTime Now() override;
  int64_t SteadyMs() override { return steadyMs_; }
  int64_t MillisecondsOfDay() override;
  // Moves the time by `ms` and looks at `watched` without waiting.
  int SleepWatching(int ms, std::span<pollfd> watched) override;

  // Time passes: the time of day and the steady clock move on together.
  void AdvanceMs(int64_t ms) {
    nowMs_ += ms;
    steadyMs_ += ms;
  }
  void AdvanceSeconds(int64_t seconds) { AdvanceMs(seconds * 1000); }
  // The time of day set (as the sysop sets the clock): the steady clock does not move.
  void Set(LocalDateTime time);
  // From now on the time of day is that of the instant `utcMs` (milliseconds since 1970, UTC)
  // in the local time zone (TZ) as the C library reckons it, daylight-saving changes and all.
  void FollowTimeZone(int64_t utcMs);
  // Milliseconds since 1 January 1970: local time, or UTC once the clock follows the zone.
  int64_t NowMs() const { return nowMs_; }

 private:
  int64_t nowMs_ = 0;
  int64_t steadyMs_ = 0;
  bool zoned_ = false;
};

// Days since 1 January 1970 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);

std::string FormatDate(const LocalDateTime& t);  // mm-dd-yyyy
std::string FormatTime(const LocalDateTime& t);  // hh:mm:ss

}  // namespace pc
