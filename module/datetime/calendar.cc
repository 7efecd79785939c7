// Day numbers from dates by the Julian Day formula (Meeus), and dates from
// day numbers by Fliegel and Van Flandern's integer algorithm.
#include "datetime/calendar.h"

// Converts between dates, day numbers and seconds by integer and floating-point arithmetic, with
// no shared state and no required call order. The leap-year rule feeds the month lengths, which
// the day of the year adds up; the day-number conversions use closed formulas instead.
bool IsLeapYear(std::uint16_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::uint8_t DaysInMonth(std::uint8_t month, std::uint16_t year) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    default:
      return 0;
  }
}

std::int32_t DayNumberFromDate(std::uint32_t month, std::uint32_t day, std::uint32_t year) {
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year.
  if (month == 1 || month == 2) {
    year -= 1;
    month += 12;
  }
  const std::int64_t a = year / 100;
  const std::int64_t b = 2 - a + a / 4;
  const double s = static_cast<double>(day) + static_cast<double>(b) +
                   static_cast<double>(static_cast<std::int64_t>(365.25 * (year + 4716.0))) +
                   static_cast<double>(static_cast<std::int64_t>(30.6001 * (month + 1.0)));
  // For 1 January 1970, month 13 of 1969, b is -13 and the products are cut to 2441696 and 428, so
  // 2442112 - 1524.5 = 2440587.5 becomes 2440587.
  return static_cast<std::int32_t>(s - 1524.5);
}

void DateFromDayNumber(std::uint32_t dayNumber, std::uint8_t& month, std::uint8_t& day,
                       std::uint16_t& year) {
  // The published algorithm adds 68569 to a Julian Day Number; a day number is one less, so one
  // more is added.
  std::uint32_t l = dayNumber + 68570;
  const std::uint32_t n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  const std::uint32_t i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const std::uint32_t j = 80 * l / 2447;
  day = static_cast<std::uint8_t>(l - 2447 * j / 80);
  const std::uint32_t k = j / 11;
  month = static_cast<std::uint8_t>(j + 2 - 12 * k);
  year = static_cast<std::uint16_t>(100 * (n - 49) + i + k);
}

std::uint8_t DayOfWeek(std::uint32_t dayNumber) {
  return static_cast<std::uint8_t>((dayNumber + 2) % 7 + 1);
}

std::uint16_t DayOfYear(std::uint8_t month, std::uint8_t day, std::uint16_t year,
                        std::uint16_t* week) {
  std::uint32_t total = day;
  for (std::uint8_t k = 1; k < month; ++k) total += DaysInMonth(k, year);
  const auto result = static_cast<std::uint16_t>(total);
  // Weeks are blocks of seven days from 1 January, whatever its weekday, so day 366 falls in week
  // 53.
  if (week != nullptr) *week = static_cast<std::uint16_t>((result - 1) / 7 + 1);
  return result;
}

std::uint32_t SecondsOfDay(std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
  return hour * 3600u + minute * 60u + second;
}

void TimeFromSeconds(std::uint32_t seconds, std::uint8_t& hour, std::uint8_t& minute,
                     std::uint8_t& second) {
  hour = static_cast<std::uint8_t>(seconds / 3600);
  minute = static_cast<std::uint8_t>((seconds - hour * 3600u) / 60);
  second = static_cast<std::uint8_t>(seconds % 60);
}
