// VOKClockTime: the clock reading and its second arithmetic.
#include "datetime/clock_time.h"

#include <initializer_list>

#include "datetime/calendar.h"
#include "foundation/text_utilities.h"
#include "platform/clock.h"

namespace {

// The calendar date of a day number.
struct Date {
  std::uint8_t month, day;
  std::uint16_t year;
};
Date DateOf(std::uint32_t dayNumber) {
  Date date;
  DateFromDayNumber(dayNumber, date.month, date.day, date.year);
  return date;
}

// The clock time of a second of the day.
struct Time {
  std::uint8_t hour, minute, second;
};
Time TimeOf(std::uint32_t seconds) {
  Time time;
  TimeFromSeconds(seconds, time.hour, time.minute, time.second);
  return time;
}

}  // namespace

VOKClockTime::VOKClockTime() { SetToNow(); }

VOKClockTime::VOKClockTime(std::uint32_t dayNumber, std::uint32_t seconds)
    : day_(dayNumber), seconds_(seconds) {}

VOKClockTime::~VOKClockTime() = default;

// Takes the date and the time from a single clock reading, so the two fields belong to the same
// instant even when midnight passes during the call.
void VOKClockTime::SetToNow() {
  const platform::LocalTime now = platform::CurrentClock().Now();
  day_ = static_cast<std::uint32_t>(DayNumberFromDate(now.month, now.day, now.year));
  seconds_ = SecondsOfDay(now.hour, now.minute, now.second);
}

// The date and time parts are not stored: each getter works them out again from day_ or seconds_.
std::uint8_t VOKClockTime::Day() const { return DateOf(day_).day; }
std::uint8_t VOKClockTime::Month() const { return DateOf(day_).month; }
std::uint16_t VOKClockTime::Year() const { return DateOf(day_).year; }
std::uint8_t VOKClockTime::Hour() const { return TimeOf(seconds_).hour; }
std::uint8_t VOKClockTime::Minute() const { return TimeOf(seconds_).minute; }
std::uint8_t VOKClockTime::Second() const { return TimeOf(seconds_).second; }

// Moves whole days out of n first. What is left is below 86400, so with seconds_ in 0..86399 the
// sum needs at most one carry. From 23:00, adding 90000 leaves 3600 and one day; 82800 + 3600 =
// 86400 then carries to 00:00 two days on.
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
  // The difference is signed because it can drop below zero: 0 - 1 gives -1, which becomes 86399
  // on the day before.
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

// The temporary reads the current clock on each call, so the result changes as soon as the date
// does.
std::int32_t TodayDayNumber() { return static_cast<std::int32_t>(VOKClockTime().DayNumber()); }
