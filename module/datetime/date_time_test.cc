// Tests of VOKDateTime: timestamps, the calendar read back from them (one
// second early where the 8-place fraction falls short), and every element.
#include "datetime/date_time.h"

#include <gtest/gtest.h>

#include <string>

#include "datetime/test_clock.h"

namespace {

// The reference is non-const because FormatElement fills the calendar cache, so a temporary cannot
// be passed. Returning std::string makes EXPECT_EQ compare characters, not pointers.
std::string Element(VOKDateTime& value, std::uint32_t element) {
  return value.FormatElement(element).Text();
}

TEST(DateTime, TimestampsAreDayNumberPlusFraction) {
  EXPECT_STREQ(VOKDateTime(1, 1, 2002, 12, 0, 0).Timestamp().ToText().Text(), "2452275.5");
  EXPECT_STREQ(VOKDateTime(1, 1, 2002, 0, 0, 0).Timestamp().ToText().Text(), "2452275");
  // One second is 1 / 86400 = 0.0000115740..., which 8 places hold as .00001157.
  EXPECT_STREQ(VOKDateTime(1, 1, 2002, 0, 0, 1).Timestamp().ToText().Text(), "2452275.00001157");
  VOKDateTime fromDay(2452275);
  EXPECT_EQ(fromDay.DayNumber(), 2452275);
  EXPECT_STREQ(fromDay.Timestamp().ToText().Text(), "2452275");
  EXPECT_EQ(Element(fromDay, VOKDateTime::kTime), "00:00:00");
  // The scale is still 8 although the text above shows no decimals: ToText leaves out trailing
  // zeros.
  EXPECT_EQ(fromDay.Timestamp().Scale(), 8);
}

TEST(DateTime, TimeReadBackFromTheTimestamp) {
  struct Case {
    std::int32_t hour, minute, second;
    const char* readBack;
  };
  // 13:30:00 reads back unchanged because 48600 / 86400 is exactly .5625. 23:59:59 is
  // .999988425..., rounded up to .99998843; times 86400 that is 86399.00035, so the last second
  // survives.
  const Case cases[] = {
      {12, 0, 0, "12:00:00"},   {13, 30, 0, "13:30:00"},
      {23, 59, 59, "23:59:59"}, {0, 0, 1, "00:00:00"},  // .00001157 * 86400 = 0.99964...
      {9, 5, 3, "09:05:02"},                            // .37850694 * 86400 = 32702.99961...
  };
  for (const Case& c : cases) {
    VOKDateTime value(1, 5, 2002, c.hour, c.minute, c.second);
    EXPECT_EQ(Element(value, VOKDateTime::kTime), c.readBack);
    EXPECT_EQ(value.DayNumber(), 2452279);
  }
}

TEST(DateTime, EveryElement) {
  VOKDateTime value(1, 5, 2002, 13, 30, 0);
  // The fraction .5625 is exact, so no second is lost here. The expected texts are indexed by the
  // Element value and must stay in the order of the enum.
  const char* expected[] = {"January", "Jan",      "1",   "01",      "5",
                            "05",      "Saturday", "Sat", "7",       "2002",
                            "02",
                            "1",  // 1 January 2002 was a Tuesday (w = 3): (5 + 3 - 2) / 7 + 1
                            "01",      "5",        "005", "2452279", "January 5, 2002",
                            "1",       "01",       "13",  "30",      "00",
                            "PM",      "13:30:00", "th"};
  for (std::uint32_t e = 0; e < 25; ++e) EXPECT_EQ(Element(value, e), expected[e]) << e;
  // 25 is kDefaultForm itself; the two larger values check that numbers outside the enum end in
  // the same form.
  EXPECT_EQ(Element(value, 25), "January 5, 2002  13:30:00");
  EXPECT_EQ(Element(value, 40), "January 5, 2002  13:30:00");
  EXPECT_EQ(Element(value, 0xFFFFFFFF), "January 5, 2002  13:30:00");
}

TEST(DateTime, SundayWeeksAndOrdinals) {
  // 1 January gives (1 + w - 2) / 7 + 1, which is 1 for w from 1 to 7. 2006 began on a Sunday (w =
  // 1) and 2005 on a Saturday (w = 7), the two ends.
  for (std::int32_t year : {2000, 2001, 2002, 2005, 2006}) {
    VOKDateTime newYear(1, 1, year, 0, 0, 0);
    EXPECT_EQ(Element(newYear, VOKDateTime::kSundayWeek), "1") << year;
  }
  // With w = 2 the 7th, a Sunday, gives (7 + 2 - 2) / 7 + 1 = 2, and the 6th gives 6 / 7 + 1 = 1.
  VOKDateTime seventh(1, 7, 2001, 0, 0, 0);  // 1 January 2001 was a Monday
  EXPECT_EQ(Element(seventh, VOKDateTime::kSundayWeek), "2");
  VOKDateTime sixth(1, 6, 2001, 0, 0, 0);
  EXPECT_EQ(Element(sixth, VOKDateTime::kSundayWeek), "1");
  // 11 to 13 take "th" whatever their last digit, while 21 to 23 follow it.
  const struct {
    std::int32_t day;
    const char* suffix;
  } ordinals[] = {{1, "st"},  {2, "nd"},  {3, "rd"},  {4, "th"},  {11, "th"}, {12, "th"},
                  {13, "th"}, {21, "st"}, {22, "nd"}, {23, "rd"}, {30, "th"}, {31, "st"}};
  for (const auto& o : ordinals) {
    VOKDateTime value(1, o.day, 2002, 0, 0, 0);
    EXPECT_EQ(Element(value, VOKDateTime::kOrdinalSuffix), o.suffix) << o.day;
  }
}

TEST(DateTime, MidnightOnTheTwelveHourClock) {
  VOKDateTime midnight(1, 5, 2002, 0, 0, 0);
  EXPECT_EQ(Element(midnight, VOKDateTime::kHour24TwoDigits), "00");
  EXPECT_EQ(Element(midnight, VOKDateTime::kHour12), "12");
  EXPECT_EQ(Element(midnight, VOKDateTime::kHour12TwoDigits), "12");
  EXPECT_EQ(Element(midnight, VOKDateTime::kAmPm), "AM");
  EXPECT_STREQ(midnight.Timestamp().ToText().Text(), "2452279");
  VOKDateTime noon(1, 5, 2002, 12, 0, 0);
  EXPECT_EQ(Element(noon, VOKDateTime::kHour12), "12");
  EXPECT_EQ(Element(noon, VOKDateTime::kAmPm), "PM");
}

TEST(DateTime, NowComesFromTheClock) {
  // The clock has to be installed before now is constructed. Its time starts with the year, unlike
  // the month-first VOKDateTime constructor.
  ScopedTestClock clock({2002, 1, 1, 12, 0, 0});
  VOKDateTime now;
  EXPECT_EQ(now.DayNumber(), 2452275);
  EXPECT_STREQ(now.Timestamp().ToText().Text(), "2452275.5");
  EXPECT_EQ(Element(now, VOKDateTime::kDefaultForm), "January 1, 2002  12:00:00");
}

}  // namespace
