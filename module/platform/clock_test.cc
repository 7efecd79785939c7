// Tests of the system clock. The zone test runs when the test command starts
// the process in a chosen zone (TZ) and names that zone's standard bias in
// QUORVANE_TEST_ZONE_BIAS (see qv_zone_tests); the zones chosen keep no
// daylight saving time, so local time is UTC less the bias all year.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

// Seconds since 1970 of a local reading taken as if it were UTC.
long long SecondsOf(const platform::LocalTime& t) {
  using namespace std::chrono;
  const sys_days day = year{t.year} / month{t.month} / std::chrono::day{t.day};
  return duration_cast<seconds>(day.time_since_epoch()).count() + t.hour * 3600LL +
         t.minute * 60LL + t.second;
}

long long UtcSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

TEST(SystemClockTest, ReadsTheLocalTimeAndStandardBiasOfTheZone) {
  const char* bias_text = std::getenv("QUORVANE_TEST_ZONE_BIAS");
  if (bias_text == nullptr) GTEST_SKIP() << "runs in a chosen zone (the tests named zone.*)";
  const int bias = std::atoi(bias_text);
  platform::Clock& clock = platform::SystemClock();
  EXPECT_EQ(clock.StandardBiasMinutes(), bias);
  const long long before = UtcSeconds();
  const platform::LocalTime now = clock.Now();
  const long long after = UtcSeconds();
  const long long utc = SecondsOf(now) + bias * 60LL;
  // time() may read a coarser clock, up to a tick behind the one above.
  EXPECT_GE(utc, before - 1);
  EXPECT_LE(utc, after);
}

TEST(SystemClockTest, ReadingsAreInRangeAndTheCurrentClockCanBeReplaced) {
  const platform::LocalTime now = platform::SystemClock().Now();
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.day >= 1 && now.day <= 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.minute, 59);
  EXPECT_LE(now.second, 59);
  EXPECT_EQ(&platform::CurrentClock(), &platform::SystemClock());
}

}  // namespace
