// English month and weekday names and the time-zone text shared by the date
// formatters.
//
// The tokens of VOKClockTime::Format, each written between two 0x01 bytes
// and replaced in this order (every other text, stray 0x01 bytes included,
// is copied unchanged):
//   h 0h hh        hour: 12-hour clock, the same with two digits, 24-hour
//   m 0m s 0s      minute and second, plain and two digits
//   AMPM           "AM" below 12:00, else "PM"
//   MN AMN M 0M    month name, abbreviation, number, two-digit number
//   D 0D           day of month
//   YYYY YY        year, and year mod 100 in two digits
//   DW ADW #DW     weekday name, abbreviation, number (1 = Sunday)
//   DY 0DY         day of the year, plain and three digits
//   WY 0WY         week of the year, (day of year - 1) / 7 + 1
//   JD             the day number
//   GMTo           the zone: "+0530", "-0800", or "GMT"
// MN and DW are searched from the start of the text, every other token from
// its end; a replacement is never searched again.
#ifndef QUORVANE_DATETIME_FORMAT_H_
#define QUORVANE_DATETIME_FORMAT_H_

#include <cstdint>

#include "foundation/decimal.h"
#include "foundation/vok_string.h"

// "January" ... "December"; "" outside 1..12.
VOKString MonthName(std::uint32_t month);
// "Jan" ... "Dec"; "" outside 1..12.
VOKString MonthAbbreviation(std::uint32_t month);
// "Sunday" ... "Saturday" for 1..7; "" otherwise.
VOKString WeekdayName(std::uint32_t weekday);
// "Sun" ... "Sat" for 1..7; "" otherwise.
VOKString WeekdayAbbreviation(std::uint32_t weekday);

// A zone offset in hours as a sign, two hour digits and two minute digits:
// -8 gives "-0800", 5.5 "+0530" (only a fraction of exactly .5 gives
// minutes: 5.25 is "+0500"), and an offset of zero hours "GMT".
VOKString ZoneOffsetText(const VOKDecimal& hours);

#endif  // QUORVANE_DATETIME_FORMAT_H_
