/*
 * Converts dates to day counts and back, writes the clock's date and time texts, and counts timer
 * ticks from the milliseconds since local midnight. The real clock reads the system time and keeps
 * the last second it converted to local time, which its date and its milliseconds share. The fake
 * clock holds one millisecond count, read as plain local time or, once it follows the time zone,
 * as UTC converted on each reading.
 */
#include "pc/clock.h"

#include <algorithm>
#include <cerrno>

#include "pc/keypath.h"

namespace pc {

// Days from 1970-01-01, negative before it. The year is counted from March, so a leap day falls at
// its end and the month lengths fit one formula. For 1970-01-01, y is 1969, era 4, yoe 369, doy
// 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
int64_t DaysFromCivil(int year, int month, int day) {
  const int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero, so the - 399 rounds negative years down and keeps yoe within 0
  // to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, by the same March-based years: 0 gives doe 135080, yoe 369, doy
// 306 and mp 10, which is January 1; January and February then add 1 to the year, making 1970.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

namespace {

// Two decimal digits of `value` (0 to 99) at `at`; the door reads the clock's texts at every
// key, so they are put together without the formatted-output machinery.
void PutTwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

// The template fixes the length and the dashes, and only digits are overwritten; the remainders
// keep each field to its two places.
std::string FormatDate(const LocalDateTime& t) {
  std::string text = "mm-dd-yyyy";
  const int year = t.Year % 10000;
  PutTwoDigits(&text[0], t.Month % 100);
  PutTwoDigits(&text[3], t.Day % 100);
  PutTwoDigits(&text[6], year / 100);
  PutTwoDigits(&text[8], year % 100);
  return text;
}

std::string FormatTime(const LocalDateTime& t) {
  std::string text = "hh:mm:ss";
  PutTwoDigits(&text[0], t.Hour % 100);
  PutTwoDigits(&text[3], t.Minute % 100);
  PutTwoDigits(&text[6], t.Second % 100);
  return text;
}

namespace {

// The timer runs at 1193182 / 65536 Hz: kTimerHz ticks in kTickUnit milliseconds.
constexpr int64_t kTimerHz = 1193182;
constexpr int64_t kTickUnit = 65536LL * 1000;

}  // namespace

// Only as fine as the hundredths of Now, so it moves in steps of 10.
int64_t Clock::MillisecondsOfDay() {
  const LocalDateTime t = Now();
  return ((t.Hour * 60 + t.Minute) * 60 + t.Second) * 1000LL + t.Hundredths * 10LL;
}

// The count starts again from 0 at local midnight. Multiplying before dividing keeps the fraction,
// and a day's product of about 10^14 needs the 64 bits.
uint32_t Clock::Ticks() {
  return static_cast<uint32_t>(MillisecondsOfDay() * kTimerHz / kTickUnit);
}

// At least 1, so a wait on it always moves on. From 0 the next tick is 1, first reached at
// millisecond 55, since 55 * 1193182 just exceeds 65536000.
int Clock::MillisecondsToNextTick(int64_t msOfDay) {
  const int64_t next = msOfDay * kTimerHz / kTickUnit + 1;
  // The first whole millisecond at which the count is `next`.
  const int64_t at = (next * kTickUnit + kTimerHz - 1) / kTimerHz;
  return static_cast<int>(at > msOfDay ? at - msOfDay : 1);
}

std::string Clock::DateText() {
  return FormatDate(Now());
}
std::string Clock::TimeText() {
  return FormatTime(Now());
}

namespace {

// The C library's local time as DOS gives it: a leap second reads as second 59.
LocalDateTime FromLocal(const tm& local, int hundredths) {
  LocalDateTime t;
  t.Year = local.tm_year + 1900;
  t.Month = local.tm_mon + 1;
  t.Day = local.tm_mday;
  t.Hour = local.tm_hour;
  t.Minute = local.tm_min;
  t.Second = local.tm_sec > 59 ? 59 : local.tm_sec;
  t.Hundredths = hundredths;
  return t;
}

}  // namespace

// Local time is worked out once per second, however often the clock is read.
void SystemClock::ConvertSecond(time_t second) {
  if (second == convertedSecond_) return;
  localtime_r(&second, &local_);
  convertedSecond_ = second;
}

LocalDateTime SystemClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  ConvertSecond(ts.tv_sec);
  return FromLocal(local_, static_cast<int>(ts.tv_nsec / 10000000));
}

namespace {

// For measuring waits: setting the system's date or time does not move this clock.
int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

}  // namespace

KEEPWELL_KEY_PATH int64_t SystemClock::SteadyMs() {
  return MonotonicNs() / 1000000;
}

int64_t SystemClock::MillisecondsOfDay() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  ConvertSecond(ts.tv_sec);
  const int64_t secondOfDay =
      (local_.tm_hour * 60 + local_.tm_min) * 60LL + (local_.tm_sec > 59 ? 59 : local_.tm_sec);
  return secondOfDay * 1000 + ts.tv_nsec / 1000000;
}

// Waits up to `ms`, or less when a watched descriptor is ready, and returns the milliseconds
// waited, rounded down. The deadline is fixed at the start, so a signal that interrupts the wait
// only leads to another for what is left.
int SystemClock::SleepWatching(int ms, std::span<pollfd> watched) {
  if (ms <= 0) return 0;
  const int64_t start = MonotonicNs();
  const int64_t deadline = start + ms * 1000000LL;
  for (int64_t now = start; now < deadline; now = MonotonicNs()) {
    const int64_t left = deadline - now;
    const timespec timeout{static_cast<time_t>(left / 1000000000),
                           static_cast<long>(left % 1000000000)};
    const int ready = ::ppoll(watched.data(), watched.size(), &timeout, nullptr);
    if (ready > 0)
      return static_cast<int>(std::min<int64_t>((MonotonicNs() - start) / 1000000, ms));
    if (ready < 0 && errno != EINTR) break;
  }
  return ms;
}

FakeClock::FakeClock(LocalDateTime start) {
  Set(start);
}

namespace {

// The local date and time of a moment in the time zone (TZ).
LocalDateTime ZonedLocal(int64_t utcMs) {
  // Rounds down before 1970 too: -1 ms becomes second -1 with 999 ms left over, hence 99
  // hundredths.
  const auto seconds = static_cast<time_t>(utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  return FromLocal(local, static_cast<int>((utcMs - static_cast<int64_t>(seconds) * 1000) / 10));
}

}  // namespace

void FakeClock::Set(LocalDateTime t) {
  if (zoned_) {
    tm local{};
    local.tm_year = t.Year - 1900;
    local.tm_mon = t.Month - 1;
    local.tm_mday = t.Day;
    local.tm_hour = t.Hour;
    local.tm_min = t.Minute;
    local.tm_sec = t.Second;
    // Leaves it to mktime to find whether summer time applies on that date.
    local.tm_isdst = -1;
    nowMs_ = static_cast<int64_t>(mktime(&local)) * 1000 + t.Hundredths * 10LL;
    return;
  }
  const int64_t days = DaysFromCivil(t.Year, t.Month, t.Day);
  nowMs_ =
      ((days * 24 + t.Hour) * 60 + t.Minute) * 60000LL + t.Second * 1000LL + t.Hundredths * 10LL;
}

void FakeClock::FollowTimeZone(int64_t utcMs) {
  zoned_ = true;
  nowMs_ = utcMs;
}

int64_t FakeClock::MillisecondsOfDay() {
  if (zoned_) {
    const LocalDateTime t = ZonedLocal(nowMs_);
    // ZonedLocal gives only hundredths, so the milliseconds come from the count itself.
    const int64_t ms = nowMs_ % 1000;
    return ((t.Hour * 60 + t.Minute) * 60 + t.Second) * 1000LL + (ms < 0 ? ms + 1000 : ms);
  }
  const int64_t rest = nowMs_ % 86400000;
  return rest < 0 ? rest + 86400000 : rest;
}

// Never really waits: the fake time moves on by `ms`, and a poll with no timeout only refreshes
// the state of the descriptors. The whole `ms` is returned even when one is ready.
int FakeClock::SleepWatching(int ms, std::span<pollfd> watched) {
  if (ms > 0) AdvanceMs(ms);
  bool any = false;
  for (const pollfd& fd : watched) any = any || fd.fd >= 0;
  if (any) ::poll(watched.data(), watched.size(), 0);
  return ms > 0 ? ms : 0;
}

LocalDateTime FakeClock::Now() {
  const int64_t ms = nowMs_;
  if (zoned_) return ZonedLocal(ms);
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  // A moment before 1970 belongs to the day before: -1 ms becomes day -1 with 86399999 ms, or
  // 1969-12-31 23:59:59.99.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  LocalDateTime t;
  CivilFromDays(days, t.Year, t.Month, t.Day);
  t.Hour = static_cast<int>(rest / 3600000);
  t.Minute = static_cast<int>(rest / 60000 % 60);
  t.Second = static_cast<int>(rest / 1000 % 60);
  t.Hundredths = static_cast<int>(rest / 10 % 100);
  return t;
}

}  // namespace pc
