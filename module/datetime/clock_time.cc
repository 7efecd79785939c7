// VOKClockTime: the clock reading and its second arithmetic.
#include "datetime/clock_time.h"

#include <initializer_list>

#include "datetime/calendar.h"
#include "foundation/text_utilities.h"
#include "platform/clock.h"

VOKClockTime::VOKClockTime() { SetToNow(); }

VOKClockTime::VOKClockTime(std::uint32_t dayNumber, std::uint32_t seconds)
    : day_(dayNumber), seconds_(seconds) {}

VOKClockTime::~VOKClockTime() = default;

void VOKClockTime::SetToNow() {
  const platform::LocalTime now = platform::CurrentClock().Now();
  day_ = static_cast<std::uint32_t>(DayNumberFromDate(now.month, now.day, now.year));
  seconds_ = SecondsOfDay(now.hour, now.minute, now.second);
}

std::uint8_t VOKClockTime::Day() const {
  std::uint8_t month, day;
  std::uint16_t year;
  DateFromDayNumber(day_, month, day, year);
  return day;
}

std::uint8_t VOKClockTime::Month() const {
  std::uint8_t month, day;
  std::uint16_t year;
  DateFromDayNumber(day_, month, day, year);
  return month;
}

std::uint16_t VOKClockTime::Year() const {
  std::uint8_t month, day;
  std::uint16_t year;
  DateFromDayNumber(day_, month, day, year);
  return year;
}

std::uint8_t VOKClockTime::Hour() const {
  std::uint8_t hour, minute, second;
  TimeFromSeconds(seconds_, hour, minute, second);
  return hour;
}

std::uint8_t VOKClockTime::Minute() const {
  std::uint8_t hour, minute, second;
  TimeFromSeconds(seconds_, hour, minute, second);
  return minute;
}

std::uint8_t VOKClockTime::Second() const {
  std::uint8_t hour, minute, second;
  TimeFromSeconds(seconds_, hour, minute, second);
  return second;
}

void VOKClockTime::AddSeconds(std::uint32_t n) {
  while (n > 86399) {
    n -= 86400;
    ++day_;
  }
  seconds_ += n;
  if (seconds_ > 86399) {
    seconds_ -= 86400;
    ++day_;
  }
}

void VOKClockTime::SubtractSeconds(std::uint32_t n) {
  while (n > 86399) {
    n -= 86400;
    --day_;
  }
  std::int32_t remaining = static_cast<std::int32_t>(seconds_) - static_cast<std::int32_t>(n);
  if (remaining < 0) {
    remaining += 86400;
    --day_;
  }
  seconds_ = static_cast<std::uint32_t>(remaining);
}

VOKString VOKClockTime::CompactText() const {
  std::uint8_t month, day, hour, minute, second;
  std::uint16_t year;
  DateFromDayNumber(day_, month, day, year);
  TimeFromSeconds(seconds_, hour, minute, second);
  VOKString text = NumberToText(year);
  for (const std::uint8_t part : {month, day, hour, minute, second}) {
    text += NumberToText(part, 10, 2);
  }
  return text;
}

std::int32_t TodayDayNumber() { return static_cast<std::int32_t>(VOKClockTime().DayNumber()); }
