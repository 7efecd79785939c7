// Tests of the calendar functions, checked day by day from 1600 to 2400
// against the standard library's civil calendar.
#include "datetime/calendar.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Checks the calendar functions in both directions, first on a few fixed dates and then on every
// day of eight centuries, with std::chrono supplying the expected values. Month lengths, week
// numbers and clock times have small tables or single cases of their own. The tests share no
// state, so they can run in any order.
TEST(Calendar, KnownDayNumbers) {
  struct Case {
    std::uint32_t month, day, year;
    std::int32_t dayNumber;
    std::uint8_t weekday;
  };
  const Case cases[] = {
      {1, 1, 1970, 2440587, 5},
      {1, 1, 2000, 2451544, 7},
      {2, 29, 2000, 2451603, 3},
      {1, 1, 2002, 2452275, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumberFromDate(c.month, c.day, c.year), c.dayNumber);
    EXPECT_EQ(DayOfWeek(static_cast<std::uint32_t>(c.dayNumber)), c.weekday);
    std::uint8_t month, day;
    std::uint16_t year;
    DateFromDayNumber(static_cast<std::uint32_t>(c.dayNumber), month, day, year);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(year, c.year);
  }
  // 1900 is divisible by 100 but not by 400, so 1 March must follow 28 February directly.
  EXPECT_EQ(DayNumberFromDate(3, 1, 1900), DayNumberFromDate(2, 28, 1900) + 1);
  // The step is a multiple of 7, so n stays divisible by 7 and each sample must be a Tuesday, 3.
  for (std::uint32_t n = 7; n < 3000000; n += 7 * 99991) EXPECT_EQ(DayOfWeek(n), 3);
}

TEST(Calendar, EveryDayFrom1600To2400AgreesWithCivilCalendar) {
  using namespace std::chrono;
  const sys_days first = year{1600} / January / 1;
  const sys_days last = year{2400} / December / 31;
  for (sys_days d = first; d <= last; d += days{1}) {
    const year_month_day ymd(d);
    const auto y = static_cast<std::uint32_t>(static_cast<int>(ymd.year()));
    const auto m = static_cast<std::uint32_t>(ymd.month());
    const auto dd = static_cast<std::uint32_t>(ymd.day());
    // The chrono count is 0 on 1 January 1970, whose day number is 2440587.
    const std::int32_t expected = d.time_since_epoch().count() + 2440587;
    // ASSERT ends the test at the first wrong day; EXPECT could report a failure for each of some
    // 292,000 days.
    ASSERT_EQ(DayNumberFromDate(m, dd, y), expected) << y << "-" << m << "-" << dd;
    std::uint8_t month, day;
    std::uint16_t yr;
    DateFromDayNumber(static_cast<std::uint32_t>(expected), month, day, yr);
    ASSERT_TRUE(month == m && day == dd && yr == y) << expected;
    // c_encoding counts from Sunday as 0, DayOfWeek from Sunday as 1.
    ASSERT_EQ(DayOfWeek(static_cast<std::uint32_t>(expected)), weekday(d).c_encoding() + 1);
    const sys_days newYear = ymd.year() / January / 1;
    ASSERT_EQ(DayOfYear(static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(dd),
                        static_cast<std::uint16_t>(y)),
              (d - newYear).count() + 1);
    // The year-level checks need to run just once a year, so they wait for 1 February.
    if (m == 2 && dd == 1) {
      ASSERT_EQ(IsLeapYear(static_cast<std::uint16_t>(y)), ymd.year().is_leap());
      ASSERT_EQ(DaysInMonth(2, static_cast<std::uint16_t>(y)), ymd.year().is_leap() ? 29 : 28);
    }
  }
}

TEST(Calendar, MonthsWeeksAndDaysOfYear) {
  EXPECT_EQ(DaysInMonth(13, 2000), 0);
  EXPECT_EQ(DaysInMonth(0, 2000), 0);
  EXPECT_EQ(DaysInMonth(4, 2001), 30);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  struct Case {
    std::uint8_t month, day;
    std::uint16_t year, dayOfYear, week;
  };
  // The rows sit on week edges: 7 January still gives 6 / 7 + 1 = 1, 8 January gives 7 / 7 + 1 =
  // 2, and day 366 gives 365 / 7 + 1 = 53.
  const Case cases[] = {{12, 31, 2000, 366, 53},
                        {1, 7, 2001, 7, 1},
                        {1, 8, 2001, 8, 2},
                        {3, 1, 2001, 60, 9},
                        {1, 1, 2002, 1, 1}};
  for (const Case& c : cases) {
    std::uint16_t week = 0;
    EXPECT_EQ(DayOfYear(c.month, c.day, c.year, &week), c.dayOfYear);
    EXPECT_EQ(week, c.week);
  }
}

TEST(Calendar, SecondsOfTheDay) {
  EXPECT_EQ(SecondsOfDay(23, 59, 59), 86399u);
  std::uint8_t hour, minute, second;
  TimeFromSeconds(32703, hour, minute, second);
  EXPECT_EQ(hour, 9);
  EXPECT_EQ(minute, 5);
  EXPECT_EQ(second, 3);
}

}  // namespace
