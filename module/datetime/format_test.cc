// Tests of the token formatter, the presets and the zone text, with the
// zone fixed through TZ.
#include "datetime/format.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "datetime/calendar.h"
#include "datetime/clock_time.h"
#include "support/environment.h"

namespace {

// A clock value at a date and time of day.
VOKClockTime At(std::uint32_t month, std::uint32_t day, std::uint32_t year, std::uint32_t hour,
                std::uint32_t minute, std::uint32_t second) {
  return VOKClockTime(static_cast<std::uint32_t>(DayNumberFromDate(month, day, year)),
                      hour * 3600 + minute * 60 + second);
}

std::string Format(const VOKClockTime& t, const char* format, bool convert = false,
                   const VOKDecimal& offset = VOKDecimal()) {
  return t.Format(VOKString(format), convert, offset).Text();
}

class FormatTest : public testing::Test {
 protected:
  static void Zone(const char* tz) { vok_test::SetEnvironment("TZ", tz); }
  void TearDown() override { Zone("UTC0"); }
};

TEST_F(FormatTest, PresetsInTheLocalZone) {
#ifdef _WIN32
  GTEST_SKIP() << vok_test::kZoneFixedOnWindows;
#endif
  const VOKClockTime t = At(1, 5, 2002, 9, 5, 3);
  Zone("PST8PDT");
  EXPECT_EQ(Format(t, VOKClockTime::kHttpDateFormat), "Sat, 05 Jan 2002 09:05:03 -0800");
  EXPECT_EQ(Format(t, VOKClockTime::kTimeFormat), "09:05:03");
  EXPECT_EQ(Format(t, VOKClockTime::kDateFormat), "1/05/2002");
  // An empty offset does not convert.
  EXPECT_EQ(Format(t, VOKClockTime::kHttpDateFormat, true), "Sat, 05 Jan 2002 09:05:03 -0800");
  // Daylight saving time is never applied.
  EXPECT_EQ(Format(At(7, 5, 2002, 9, 5, 3), "\x01GMTo\x01"), "-0800");
  Zone("UTC0");
  EXPECT_EQ(Format(t, VOKClockTime::kHttpDateFormat), "Sat, 05 Jan 2002 09:05:03 GMT");
  Zone("IST-5:30");  // whole hours only
  EXPECT_EQ(Format(t, "\x01GMTo\x01"), "+0500");
}

TEST_F(FormatTest, ConvertsToTheGivenOffset) {
#ifdef _WIN32
  GTEST_SKIP() << vok_test::kZoneFixedOnWindows;
#endif
  Zone("PST8PDT");
  const VOKClockTime evening = At(1, 5, 2002, 20, 0, 0);
  EXPECT_EQ(Format(evening, VOKClockTime::kHttpDateFormat, true, VOKDecimal(0)),
            "Sun, 06 Jan 2002 04:00:00 GMT");
  EXPECT_EQ(Format(evening, "\x01JD\x01", true, VOKDecimal(0)),
            std::to_string(DayNumberFromDate(1, 6, 2002)));
  EXPECT_EQ(evening.Hour(), 20);  // the value itself is not changed

  Zone("UTC0");
  const VOKClockTime noon = At(1, 5, 2002, 12, 0, 0);
  EXPECT_EQ(Format(noon,
                   "\x01hh\x01:\x01"
                   "0m\x01 \x01GMTo\x01",
                   true, VOKDecimal("-5.5")),
            "06:30 -0530");
  EXPECT_EQ(Format(noon,
                   "\x01hh\x01:\x01"
                   "0m\x01 \x01GMTo\x01",
                   true, VOKDecimal("5.5")),
            "17:30 +0530");
  EXPECT_EQ(Format(At(1, 1, 2002, 0, 10, 0), VOKClockTime::kHttpDateFormat, true, VOKDecimal("-8")),
            "Mon, 31 Dec 2001 16:10:00 -0800");
}

TEST_F(FormatTest, EveryToken) {
  const VOKClockTime t = At(3, 9, 2003, 14, 7, 8);  // a Sunday, day 68 of 2003
  const char* format =
      "\x01h\x01|\x01"
      "0h\x01|\x01hh\x01|\x01m\x01|\x01"
      "0m\x01|\x01s\x01|\x01"
      "0s\x01|"
      "\x01"
      "AMPM\x01|\x01MN\x01|\x01"
      "AMN\x01|\x01M\x01|\x01"
      "0M\x01|\x01"
      "D\x01|\x01"
      "0D\x01|\x01YYYY\x01|\x01YY\x01|\x01"
      "DW\x01|\x01"
      "ADW\x01|\x01#DW\x01|\x01"
      "DY\x01|"
      "\x01"
      "0DY\x01|\x01WY\x01|\x01"
      "0WY\x01|\x01JD\x01|\x01GMTo\x01";
  EXPECT_EQ(Format(t, format),
            "2|02|14|7|07|8|08|PM|March|Mar|3|03|9|09|2003|03|Sunday|Sun|1|"
            "68|068|10|10|" +
                std::to_string(DayNumberFromDate(3, 9, 2003)) + "|GMT");
  const VOKClockTime early = At(1, 2, 2005, 0, 0, 0);
  EXPECT_EQ(Format(early,
                   "\x01h\x01 \x01"
                   "AMPM\x01 \x01"
                   "0DY\x01 \x01YY\x01 \x01"
                   "0WY\x01"),
            "12 AM 002 05 01");
  EXPECT_EQ(Format(At(1, 2, 2005, 12, 0, 0),
                   "\x01h\x01 \x01"
                   "AMPM\x01"),
            "12 PM");
}

TEST_F(FormatTest, OtherTextIsCopied) {
  const VOKClockTime t = At(1, 5, 2002, 9, 5, 3);
  EXPECT_EQ(Format(t, "plain text"), "plain text");
  EXPECT_EQ(Format(t, "\x01X\x01 \x01"), "\x01X\x01 \x01");
  EXPECT_EQ(Format(t, ""), "");
  // M and MN never match each other.
  EXPECT_EQ(Format(t, "\x01M\x01\x01MN\x01"), "1January");
}

TEST_F(FormatTest, OrderAndDirectionOfReplacement) {
  const VOKClockTime t = At(1, 5, 2002, 9, 5, 3);
  // h goes before hh, and from the end: only the last of the shared-delimiter
  // pair matches.
  EXPECT_EQ(Format(t, "\x01hh\x01h\x01"), "\x01hh9");
  EXPECT_EQ(Format(t, "\x01h\x01h\x01"), "\x01h9");
  // MN is searched from the start.
  EXPECT_EQ(Format(t, "\x01MN\x01MN\x01"), "JanuaryMN\x01");
  // A replacement is not searched again.
  EXPECT_EQ(Format(t,
                   "\x01"
                   "D\x01W\x01"),
            "5W\x01");
}

TEST(ZoneOffsetText, Examples) {
  const struct {
    const char* hours;
    const char* text;
  } cases[] = {{"-8", "-0800"}, {"5.5", "+0530"},  {"5.25", "+0500"}, {"10", "+1000"},
               {"0", "GMT"},    {"-0.5", "-0030"}, {"-12", "-1200"},  {"13.75", "+1300"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(ZoneOffsetText(VOKDecimal(c.hours)).Text(), c.text) << c.hours;
  }
}

TEST(Names, MonthsAndWeekdays) {
  EXPECT_STREQ(MonthName(9).Text(), "September");
  EXPECT_STREQ(MonthAbbreviation(12).Text(), "Dec");
  EXPECT_STREQ(MonthName(0).Text(), "");
  EXPECT_STREQ(MonthAbbreviation(13).Text(), "");
  EXPECT_STREQ(WeekdayName(4).Text(), "Wednesday");
  EXPECT_STREQ(WeekdayAbbreviation(8).Text(), "");
}

// The conversion on the system clock, in the zone the test command started
// the process in (QUORVANE_TEST_ZONE_BIAS names its standard bias; see
// module/platform/clock_test.cc). Converting to offset 0 moves local time by
// the whole hours of the zone only, as the zone text shows them.
TEST(SystemZoneTest, ConvertsTheLocalTimeByTheZonesWholeHours) {
  const char* bias_text = std::getenv("QUORVANE_TEST_ZONE_BIAS");
  if (bias_text == nullptr) GTEST_SKIP() << "runs in a chosen zone (the tests named zone.*)";
  const int bias = std::atoi(bias_text);
  const int hours = -bias / 60;
  const auto utcSeconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  long long utc;
  VOKClockTime local;
  do {  // clear of a minute's end, so both readings fall in the same minute
    local = VOKClockTime();
    utc = utcSeconds();
  } while (utc % 60 > 57);
  const long long converted = utc - bias * 60LL - hours * 3600LL;
  const VOKClockTime expected(static_cast<std::uint32_t>(converted / 86400 + 2440587),
                              static_cast<std::uint32_t>(converted % 86400));
  const char* tokens = "\x01JD\x01 \x01hh\x01:\x010m\x01";
  EXPECT_EQ(Format(local, tokens, true, VOKDecimal(0)), Format(expected, tokens));
  EXPECT_EQ(Format(local, "\x01GMTo\x01"), ZoneOffsetText(VOKDecimal(hours)).Text());
  EXPECT_EQ(Format(local, "\x01GMTo\x01", true, VOKDecimal(0)), "GMT");
}

}  // namespace
