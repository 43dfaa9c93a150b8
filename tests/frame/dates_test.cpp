/*
 * Checks the conversions between dates as numbers, dates as text, serial day numbers and yyyymmdd
 * stamps, along with weekday names and seconds since midnight. The serial number is the common
 * ground: DateToSerial counts days from a fixed origin, Dater2A turns the count back into a date,
 * and CalcDate moves a text date by a number of days. CheckDate is the strict one, while
 * DateToSerial, Weekday1 and DateToStamp take impossible input without complaint. Most tests walk
 * a table of cases and need no shared state or order.
 */
#include "frame/dates.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/clock.h"
#include "pc/errors.h"

namespace {

struct SerialCase {
  const char* Name;
  int16_t Month, Day, Year;
  int32_t Serial;
};

void PrintTo(const SerialCase& c, std::ostream* os) {
  *os << c.Name;
}

class DateToSerialTest : public testing::TestWithParam<SerialCase> {};

TEST_P(DateToSerialTest, CountsDaysFromFirstJanuary1899) {
  const SerialCase& c = GetParam();
  EXPECT_EQ(DateToSerial(c.Month, c.Day, c.Year), c.Serial);
}

// 1899 has 365 days, so 1 January 1900 is 365, and 31 + 28 more days make 1 March 424; a leap day
// in 1900 would give 425. Days past the month's end simply run on: 32 December 2026 is 11 days
// after the 21st, 46740 + 11 = 46751.
INSTANTIATE_TEST_SUITE_P(
    Dates, DateToSerialTest,
    testing::Values(SerialCase{"FirstJanuary1899IsDayZero", 1, 1, 1899, 0},
                    SerialCase{"LastDayOf1899", 12, 31, 1899, 364},
                    SerialCase{"FirstJanuary1900", 1, 1, 1900, 365},
                    SerialCase{"March1900IsNotLeap", 3, 1, 1900, 424},
                    SerialCase{"March2000IsLeap", 3, 1, 2000, 36949},
                    SerialCase{"December2026", 12, 21, 2026, 46740},
                    SerialCase{"DayPastMonthEndIsNextMonth", 12, 32, 2026, 46751}),
    [](const testing::TestParamInfo<SerialCase>& c) { return std::string(c.param.Name); });

TEST(Dater2ATest, GivesBackDatesIncludingLeapYearEnd) {
  struct Case {
    int32_t Serial;
    int16_t Month, Day, Year;
  };
  const Case cases[] = {
      {0, 1, 1, 1899},
      {364, 12, 31, 1899},
      {365, 1, 1, 1900},
      {424, 3, 1, 1900},
      {36949, 3, 1, 2000},
      {46740, 12, 21, 2026},
      // The last day of a leap year comes out of the year loop one year too far.
      {DateToSerial(12, 31, 1904), 12, 31, 1904},
      {DateToSerial(12, 31, 2000), 12, 31, 2000},
      {DateToSerial(2, 29, 2000), 2, 29, 2000},
  };
  for (const Case& c : cases) {
    int16_t month = 0, day = 0, year = 0;
    Dater2A(c.Serial, month, day, year);
    EXPECT_EQ(month, c.Month) << "serial " << c.Serial;
    EXPECT_EQ(day, c.Day) << "serial " << c.Serial;
    EXPECT_EQ(year, c.Year) << "serial " << c.Serial;
  }
}

// Compares every day from 1899 to the end of 2100 with the clock's own calendar functions, which
// covers the leap year 2000 and the common years 1900 and 2100.
TEST(Dater2ATest, FollowsTheGregorianCalendarDayByDay) {
  const int64_t origin = pc::DaysFromCivil(1899, 1, 1);
  for (int32_t serial = 0; serial <= DateToSerial(12, 31, 2100); ++serial) {
    int civilYear = 0, civilMonth = 0, civilDay = 0;
    pc::CivilFromDays(origin + serial, civilYear, civilMonth, civilDay);
    int16_t month = 0, day = 0, year = 0;
    Dater2A(serial, month, day, year);
    // Stops at the first wrong day, since one slip in the calendar would otherwise repeat for
    // thousands of serials.
    ASSERT_EQ(month, civilMonth) << "serial " << serial;
    ASSERT_EQ(day, civilDay) << "serial " << serial;
    ASSERT_EQ(year, civilYear) << "serial " << serial;
  }
}

// 0 means accepted, -1 refused. Full years run from 1900 to 5000, so 1899 is refused even though
// it has serial numbers, and a two-digit year such as 93 passes.
TEST(CheckDateTest, RefusesImpossibleDatesAndAcceptsRealOnes) {
  struct Case {
    int16_t Month, Day, Year;
    int16_t Result;
  };
  const Case cases[] = {
      {2, 29, 1900, -1}, {2, 30, 2000, -1}, {4, 31, 1995, -1},  {13, 1, 1995, -1}, {0, 5, 1995, -1},
      {1, 1, 1899, -1},  {1, 1, 5001, -1},  {12, 32, 1995, -1}, {1, 0, 1995, -1},  {2, 29, 2000, 0},
      {12, 31, 5000, 0}, {1, 1, 1900, 0},   {12, 21, 93, 0},    {2, 29, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckDate(c.Month, c.Day, c.Year), c.Result)
        << c.Month << "/" << c.Day << "/" << c.Year;
  }
}

// The length of the text picks the form: 8 characters take a two-digit year, 10 or 11 a four-digit
// one, and 7 are left alone. The separators stay. In the 11-character case the first ten are
// overwritten and only the z remains.
TEST(FillDateTest, WritesInTheTextsOwnForm) {
  struct Case {
    std::string Text;
    std::string Filled;
  };
  const Case cases[] = {
      {"12-21-1993", "02-05-2007"},
      {"12/21/93", "02/05/07"},
      {"12/21/93xyz", "02/05/2007z"},
      {"1234567", "1234567"},
  };
  for (const Case& c : cases) {
    std::string text = c.Text;
    FillDate(2, 5, 2007, text);
    EXPECT_EQ(text, c.Filled) << c.Text;
  }
}

TEST(CalcDateTest, MovesDatesAndKeepsTheForm) {
  struct Case {
    const char* Date;
    int32_t Days;
    int16_t Direction;
    int16_t Status;
    const char* Result;
  };
  // Direction 1 goes back and 0 goes forward. Status 2 means the starting date was refused, 3 that
  // the result lies too early: 5 January 1900 is serial 369, and 400 days back would be -31. The
  // result text is written only with status 0.
  const Case cases[] = {
      {"03-01-2000", 1, 1, 0, "02-29-2000"},  {"12-31-1999", 1, 0, 0, "01-01-2000"},
      {"12-21-2026", 30, 1, 0, "11-21-2026"}, {"12/21/93", 30, 1, 0, "11/21/93"},
      {"02-30-1995", 1, 0, 2, "untouched"},   {"01-05-1900", 400, 1, 3, "untouched"},
      {"06-15-1899", 1, 0, 2, "untouched"},   {"no date", 1, 0, 2, "untouched"},
  };
  for (const Case& c : cases) {
    std::string result = "untouched";
    int16_t status = -1;
    CalcDate(c.Date, c.Days, c.Direction, result, status);
    EXPECT_EQ(status, c.Status) << c.Date;
    EXPECT_EQ(result, c.Result) << c.Date;
  }
}

TEST(Weekday1Test, NamesTheDay) {
  struct Case {
    int16_t Month, Day, Year;
    const char* Name;
  };
  // All seven names occur. Impossible dates roll over as in DateToSerial: 32 December 2026 counts
  // as 1 January 2027, a Friday, and 29 February 2027 as 1 March, a Monday.
  const Case cases[] = {
      {1, 1, 1899, "Sunday"},      {12, 21, 1993, "Tuesday"},  {1, 1, 1900, "Monday"},
      {12, 21, 2026, "Monday"},    {12, 32, 2026, "Friday"},   {2, 29, 2027, "Monday"},
      {12, 23, 2026, "Wednesday"}, {12, 24, 2026, "Thursday"}, {12, 26, 2026, "Saturday"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Weekday1(c.Month, c.Day, c.Year), c.Name) << c.Month << "/" << c.Day << "/" << c.Year;
  }
}

TEST(DateToStampTest, ReadsEitherFormWithoutChecking) {
  EXPECT_EQ(DateToStamp("12/31/1993"), 19931231);
  EXPECT_EQ(DateToStamp("12-31-1993"), 19931231);
  EXPECT_EQ(DateToStamp("no digits!"), 0);
}

// The century is dropped, so the short form cannot be turned back into the same stamp without
// guessing it. A stamp of 0 gives "/0/", neither a date nor an empty text.
TEST(StampToDateTest, WritesTheShortForm) {
  EXPECT_EQ(StampToDate(19931221), "12/21/93");
  EXPECT_EQ(StampToDate(20050102), "01/02/05");
  EXPECT_EQ(StampToDate(0), "/0/");
}

TEST(TimeToSecondsTest, CountsFromMidnight) {
  EXPECT_EQ(TimeToSeconds("23:59:59"), 86399);
  EXPECT_EQ(TimeToSeconds("00:00:00"), 0);
  // 14 * 3600 + 5 * 60 = 50700.
  EXPECT_EQ(TimeToSeconds("14:05:00"), 50700);
}

// The seconds are required; a time without them throws instead of counting as :00.
TEST(TimeToSecondsTest, ShortTextIsAnError) {
  EXPECT_THROW(TimeToSeconds("14:05"), DoorError);
}

}  // namespace
