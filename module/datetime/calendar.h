// Calendar functions on day numbers, in the proleptic Gregorian calendar. A
// day number is the Julian Day Number of a date minus one, so 1 January 1970
// is 2440587 and every day number divisible by 7 is a Tuesday.
#ifndef QUORVANE_DATETIME_CALENDAR_H_
#define QUORVANE_DATETIME_CALENDAR_H_

#include <cstdint>

// Divisible by 4 and not by 100, or divisible by 400.
bool IsLeapYear(std::uint16_t year);

// Days of month in year; 0 for a month outside 1..12.
std::uint8_t DaysInMonth(std::uint8_t month, std::uint16_t year);

// The day number of a date. Month and day are not checked: out-of-range
// values go through the same formula.
std::int32_t DayNumberFromDate(std::uint32_t month, std::uint32_t day, std::uint32_t year);

// The date of a day number; the exact inverse of DayNumberFromDate for every
// Gregorian date from 1600 on.
void DateFromDayNumber(std::uint32_t dayNumber, std::uint8_t& month, std::uint8_t& day,
                       std::uint16_t& year);

// 1 = Sunday, 2 = Monday ... 7 = Saturday.
std::uint8_t DayOfWeek(std::uint32_t dayNumber);

// Day of the year (1 January is 1); when week is given it receives the week
// of the year, (day of year - 1) / 7 + 1.
std::uint16_t DayOfYear(std::uint8_t month, std::uint8_t day, std::uint16_t year,
                        std::uint16_t* week = nullptr);

// hour * 3600 + minute * 60 + second.
std::uint32_t SecondsOfDay(std::uint8_t hour, std::uint8_t minute, std::uint8_t second);

// The hour, minute and second of seconds since midnight (0..86399).
void TimeFromSeconds(std::uint32_t seconds, std::uint8_t& hour, std::uint8_t& minute,
                     std::uint8_t& second);

#endif  // QUORVANE_DATETIME_CALENDAR_H_
