// CALCDATE: the leap-year rule, the date check, writing a date into a date text, date arithmetic
// on date texts, date stamps and times of day in seconds.
#include <string>
#include <string_view>

#include "door/number.h"
#include "frame/dates.h"
#include "pc/errors.h"

namespace {

// The characters of `text` from the 1-based position `from`, at most `count` of them; empty
// beyond the end.
std::string_view Mid(std::string_view text, size_t from, size_t count = std::string_view::npos) {
  if (from > text.size()) return {};
  return text.substr(from - 1, count);
}

std::string_view Right(std::string_view text, size_t count) {
  return count >= text.size() ? text : text.substr(text.size() - count);
}

std::string_view Left(std::string_view text, size_t count) {
  return text.substr(0, count);
}

// Keeps only the last two digits, zero-filled: 5 gives "05" and 1994 gives "94".
std::string TwoDigits(int value) {
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// One digit of a time text: its character code minus 48.
int32_t DigitAt(std::string_view text, size_t position) {
  if (position > text.size()) throw DoorError{err::IllegalFunctionCall};
  return static_cast<unsigned char>(text[position - 1]) - 48;
}

}  // namespace

bool IsLeapYear(int16_t year) {
  return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int16_t CheckDate(int16_t month, int16_t day, int16_t year) {
  // A year below 100 counts from 1900, so 94 is checked as 1994.
  if (year < 100) year = static_cast<int16_t>(year + 1900);
  if (month < 1 || month > 12) return -1;
  if (day < 1 || day > 32) return -1;
  if (year < 1900 || year > 5000) return -1;
  int16_t backMonth = 0;
  int16_t backDay = 0;
  int16_t backYear = 0;
  // DateToSerial lets a day run past its month's end, so the round trip exposes it: 30 February
  // 2023 comes back as 2 March and is refused, as is the day 32 let through above.
  Dater2A(DateToSerial(month, day, year), backMonth, backDay, backYear);
  if (backMonth != month || backDay != day || backYear != year) return -1;
  return 0;
}

// The text is its own template: its third character becomes both separators, and 10 or more
// characters get a four-digit year, 8 or 9 a two-digit one. A shorter text stays as it is, and so
// does whatever follows the date.
void FillDate(int16_t month, int16_t day, int16_t year, std::string& text) {
  if (text.size() < 8) return;
  const char separator = text[2];
  std::string date = TwoDigits(month) + separator + TwoDigits(day) + separator;
  if (text.size() >= 10) {
    date += TwoDigits(year / 100) + TwoDigits(year % 100);
  } else {
    date += TwoDigits(year % 100);
  }
  text.replace(0, date.size(), date);
}

void CalcDate(std::string_view dateText, int32_t days, int16_t direction, std::string& result,
              int16_t& status) {
  const int16_t month = ToInt16(ReadNumber(Mid(dateText, 1)));
  const int16_t day = ToInt16(ReadNumber(Mid(dateText, 4)));
  int16_t year = ToInt16(ReadNumber(Mid(dateText, 7)));
  // CheckDate widens only its own copy of the year; without this line DateToSerial would count 94
  // as a year before 1899.
  if (year < 100) year = static_cast<int16_t>(year + 1900);
  if (CheckDate(month, day, year) != 0) {
    status = 2;
    return;
  }
  // The sum is taken in 64 bits, so a large `days` cannot overflow before the range checks.
  const int64_t serial = DateToSerial(month, day, year);
  const int64_t moved = direction != 0 ? serial - days : serial + days;
  // Serial 0 is 1 January 1899, the earliest date a result can have. Status 2 and 3 both leave
  // `result` untouched.
  if (moved < 0) {
    status = 3;
    return;
  }
  const int32_t s = ToInt32(static_cast<double>(moved));
  status = 0;
  // The copy gives FillDate the length and separator to write in.
  result = std::string(dateText);
  int16_t newMonth = 0;
  int16_t newDay = 0;
  int16_t newYear = 0;
  Dater2A(s, newMonth, newDay, newYear);
  FillDate(newMonth, newDay, newYear, result);
}

// Reorders month, day and four-digit year into one number that sorts by date: "03-15-1994" gives
// 19940315.
int32_t DateToStamp(std::string_view text) {
  const std::string digits =
      std::string(Right(text, 4)) + std::string(Left(text, 2)) + std::string(Mid(text, 4, 2));
  return ToInt32(ReadNumber(digits));
}

// Needs an eight-digit stamp: 19940315 gives "03/15/94". The century is dropped, so DateToStamp
// cannot read the result back.
std::string StampToDate(int32_t stamp) {
  // The stamp in plain decimal, as LongToText writes it.
  const std::string t = std::to_string(stamp);
  return std::string(Mid(t, 5, 2)) + "/" + std::string(Right(t, 2)) + "/" +
         std::string(Mid(t, 3, 2));
}

// Digits are taken by position and the separators are not looked at: "01:02:03" gives 3723. A text
// under 8 characters throws.
int32_t TimeToSeconds(std::string_view text) {
  const int32_t hours = DigitAt(text, 1) * 10 + DigitAt(text, 2);
  const int32_t minutes = DigitAt(text, 4) * 10 + DigitAt(text, 5);
  const int32_t seconds = DigitAt(text, 7) * 10 + DigitAt(text, 8);
  return hours * 3600 + minutes * 60 + seconds;
}
