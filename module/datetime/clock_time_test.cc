// Tests of VOKClockTime: reading a test clock and the system clock, second
// arithmetic across days, the compact text, and the zone bias under TZ.
#include "datetime/clock_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "datetime/calendar.h"
#include "datetime/test_clock.h"
#include "support/environment.h"

namespace {

// Exercises VOKClockTime against an installed test clock, against fixed values and against the
// real system clock. The fixed readings cover the calendar getters, the compact text and carries
// over midnight. The system clock tests first set TZ, since their expected values depend on the
// zone, and are skipped on Windows.
TEST(ClockTime, ReadsTheInstalledClock) {
  ScopedTestClock clock({2002, 1, 5, 9, 5, 3});
  const VOKClockTime now;
  EXPECT_EQ(now.DayNumber(), 2452279u);
  EXPECT_EQ(now.Seconds(), 32703u);
  EXPECT_EQ(now.Year(), 2002);
  EXPECT_EQ(now.Month(), 1);
  EXPECT_EQ(now.Day(), 5);
  EXPECT_EQ(now.Hour(), 9);
  EXPECT_EQ(now.Minute(), 5);
  EXPECT_EQ(now.Second(), 3);
  EXPECT_STREQ(now.CompactText().Text(), "20020105090503");
  EXPECT_EQ(TodayDayNumber(), 2452279);
  clock.Set({2002, 1, 6, 0, 0, 0});
  EXPECT_EQ(TodayDayNumber(), 2452280);
}

TEST(ClockTime, CompactTextDoesNotPadTheYear) {
  // 61 seconds after midnight is 00:01:01, and the year 999 keeps three digits while the other
  // parts are padded to two.
  const VOKClockTime early(static_cast<std::uint32_t>(DayNumberFromDate(3, 4, 999)), 61);
  EXPECT_STREQ(early.CompactText().Text(), "9990304000101");
}

TEST(ClockTime, SecondsCrossDays) {
  const std::uint32_t day = 2452279;
  VOKClockTime t(day, 23 * 3600);
  t.AddSeconds(90000);  // one day and one hour
  // 23:00 plus 25 hours passes midnight twice: once for the whole day in n, once when the
  // remaining hour completes 86400.
  EXPECT_EQ(t.DayNumber(), day + 2);
  EXPECT_EQ(t.Seconds(), 0u);
  t.SubtractSeconds(1);
  EXPECT_EQ(t.DayNumber(), day + 1);
  EXPECT_EQ(t.Seconds(), 86399u);
  // Three whole days and 86399 seconds, taken from the last second of day + 1, land exactly on
  // midnight of day - 2 without a borrow.
  t.SubtractSeconds(86400 * 3 + 86399);
  EXPECT_EQ(t.DayNumber(), day - 2);
  EXPECT_EQ(t.Seconds(), 0u);
  t.AddSeconds(86399);
  EXPECT_EQ(t.DayNumber(), day - 2);
  EXPECT_EQ(t.Seconds(), 86399u);
}

TEST(ClockTime, SystemClockIsLocalTime) {
#ifdef _WIN32
  GTEST_SKIP() << vok_test::kZoneFixedOnWindows;
#endif
  // With the zone at UTC, local time can be compared with the seconds since the epoch.
  vok_test::SetEnvironment("TZ", "UTC0");
  const VOKClockTime now;
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const long long expected = since + 2440587LL * 86400;
  const long long read = now.DayNumber() * 86400LL + now.Seconds();
  // The clock under test is read first, so it can only lag; two seconds allow for the cut to whole
  // seconds and the time between the readings.
  EXPECT_LE(expected - read, 2);
  EXPECT_GE(expected - read, 0);
}

TEST(ClockTime, StandardBiasIgnoresDaylightSaving) {
#ifdef _WIN32
  GTEST_SKIP() << vok_test::kZoneFixedOnWindows;
#endif
  struct Case {
    const char* tz;
    std::int32_t bias;
  };
  // POSIX zone strings count hours west of Greenwich as positive, as the bias does: 8 * 60 = 480,
  // and -5:30 gives -330. The daylight names in two of the rows must not change the result.
  const Case cases[] = {{"PST8PDT", 480}, {"UTC0", 0}, {"IST-5:30", -330}, {"CET-1CEST", -60}};
  for (const Case& c : cases) {
    vok_test::SetEnvironment("TZ", c.tz);
    EXPECT_EQ(platform::SystemClock().StandardBiasMinutes(), c.bias) << c.tz;
  }
}

}  // namespace
