// DATER2A: the day serial of a date, counted from 1 January 1899 (day 0), and its inverse.
#include <array>
#include <string_view>

#include "frame/dates.h"
#include "pc/errors.h"

namespace {

constexpr std::array<int32_t, 12> kDaysBeforeMonth = {0,   31,  59,  90,  120, 151,
                                                      181, 212, 243, 273, 304, 334};

// Month lengths: a character's code minus 20 is the length of that month.
constexpr std::string_view kLeapMonthLengths = "313232332323";
constexpr std::string_view kCommonMonthLengths = "303232332323";

}  // namespace

int32_t DateToSerial(int16_t month, int16_t day, int16_t year) {
  if (month < 1 || month > 12) throw DoorError{err::IllegalFunctionCall};
  int32_t serial = kDaysBeforeMonth[month - 1] + day - 1;
  if (IsLeapYear(year) && month > 2) serial += 1;
  for (int32_t y = 1899; y <= year - 1; ++y) {
    serial += 365;
    if (IsLeapYear(static_cast<int16_t>(y))) serial += 1;
  }
  return serial;
}

void Dater2A(int32_t serial, int16_t& month, int16_t& day, int16_t& year) {
  int32_t r = serial;
  int32_t y = 1899;
  while (r >= 365) {
    r -= IsLeapYear(static_cast<int16_t>(y)) ? 366 : 365;
    // The year is a 16-bit number: a serial past the year 32767 does not fit it.
    if (y == 32767) throw DoorError{err::Overflow};
    y += 1;
  }
  if (r < 0) {
    month = 12;
    day = 31;
    year = static_cast<int16_t>(y - 1);
    return;
  }
  r += 1;
  const std::string_view lengths =
      IsLeapYear(static_cast<int16_t>(y)) ? kLeapMonthLengths : kCommonMonthLengths;
  int32_t m = 1;
  while (m < 12 && lengths[m - 1] - 20 < r) {
    r -= lengths[m - 1] - 20;
    m += 1;
  }
  month = static_cast<int16_t>(m);
  day = static_cast<int16_t>(r);
  year = static_cast<int16_t>(y);
}
