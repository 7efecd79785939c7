// The token formatter of VOKClockTime, the English names, and the zone text.
#include "datetime/format.h"

#include "datetime/calendar.h"
#include "datetime/clock_time.h"
#include "foundation/text_utilities.h"
#include "platform/clock.h"

namespace {

const char* const kMonthNames[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};
const char* const kMonthAbbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const char* const kWeekdayAbbreviations[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Replaces every occurrence of the token name between 0x01 bytes.
void ReplaceToken(VOKString& text, const char* name, const VOKString& value, bool forward) {
  // Both delimiters belong to the token, so "h" cannot match inside "hh", and a match consumes
  // both bytes. Two tokens sharing one delimiter therefore cannot both be replaced.
  const VOKString token = VOKString('\x01') + name + VOKString('\x01');
  text.ReplaceAll(token.Text(), token.Length(), value, forward ? 0 : VOKString::kBackward);
}

}  // namespace

VOKString MonthName(std::uint32_t month) {
  // Months count from 1 and the table from 0. The range check keeps 0 from wrapping to a huge
  // index in the unsigned subtraction.
  return month >= 1 && month <= 12 ? VOKString(kMonthNames[month - 1]) : VOKString();
}

VOKString MonthAbbreviation(std::uint32_t month) {
  return month >= 1 && month <= 12 ? VOKString(kMonthAbbreviations[month - 1]) : VOKString();
}

VOKString WeekdayName(std::uint32_t weekday) {
  return weekday >= 1 && weekday <= 7 ? VOKString(kWeekdayNames[weekday - 1]) : VOKString();
}

VOKString WeekdayAbbreviation(std::uint32_t weekday) {
  return weekday >= 1 && weekday <= 7 ? VOKString(kWeekdayAbbreviations[weekday - 1]) : VOKString();
}

VOKString ZoneOffsetText(const VOKDecimal& hours) {
  // Working on the text keeps the sign of an offset whose hour part is zero: "-0.5" splits into
  // "-0" and "5" and ends as "-0030".
  const VOKTextSplitter parts(hours.ToText(), ".");
  VOKString hourText = parts.Piece(0);
  const VOKString fraction = parts.PieceCount() > 1 ? parts.Piece(1) : VOKString("00");
  // This compares text, not value: "5" gives 30 minutes, while "50" or "25" would give none.
  const char* minutes = fraction == "5" ? "30" : "00";
  // The sign is noted and removed before padding; otherwise "-8" would already count as two
  // characters and miss its zero.
  const bool negative = hourText.StartsWith("-");
  if (negative || hourText.StartsWith("+")) hourText.Erase(0, 1);
  while (hourText.Length() < 2) hourText.Insert(0, '0');
  VOKString result = VOKString(negative ? "-" : "+") + hourText + minutes;
  // The check comes after the minutes are reduced to 00 or 30, so 0.25 also becomes "GMT", while
  // -0.5 does not.
  if (result == "+0000" || result == "-0000") return VOKString("GMT");
  return result;
}

VOKString VOKClockTime::Format(const VOKString& format, bool convert,
                               const VOKDecimal& offsetHours) const {
  // The shift is applied to a copy, so the method can be const and the caller's value keeps its
  // own time.
  VOKClockTime time(*this);
  if (offsetHours.IsEmpty()) convert = false;
  // Integer division drops part hours: a bias of 480 gives -8, and -330 gives 5. Both the
  // conversion and the local zone text build on this whole-hour value.
  const std::int32_t local = -platform::CurrentClock().StandardBiasMinutes() / 60;
  VOKString zone;
  if (convert) {
    zone = ZoneOffsetText(offsetHours);
    // Only the difference from local time is applied. From a local offset of 0 to -5.5, diff is
    // -5.5, h is -5 and m is -30.
    const VOKDecimal diff = offsetHours - VOKDecimal(local);
    const std::int32_t h = diff.ToInteger();
    const std::int32_t m = ((diff - VOKDecimal(h)) * 60).ToInteger();
    // For a negative difference h and m are zero or below, so they are negated before the cast;
    // casting them directly would wrap to huge unsigned counts.
    if (diff < 0) {
      time.SubtractSeconds(static_cast<std::uint32_t>(-h * 3600));
      time.SubtractSeconds(static_cast<std::uint32_t>(-m * 60));
    } else {
      time.AddSeconds(static_cast<std::uint32_t>(h * 3600));
      time.AddSeconds(static_cast<std::uint32_t>(m * 60));
    }
  } else {
    zone = ZoneOffsetText(VOKDecimal(local));
  }

  std::uint8_t month, day, hour, minute, second;
  std::uint16_t year;
  // The fields are split only after the shift, so date, weekday and day of year follow the
  // converted time: 20:00 on the 5th at -8 becomes 04:00 on the 6th at offset 0.
  DateFromDayNumber(time.day_, month, day, year);
  TimeFromSeconds(time.seconds_, hour, minute, second);
  const std::uint8_t weekday = DayOfWeek(time.day_);
  std::uint16_t week;
  // This call also sets week, which has no value before it. Day 68 gives week (68 - 1) / 7 + 1 =
  // 10.
  const std::uint16_t dayOfYear = DayOfYear(month, day, year, &week);
  // Hour 0 becomes 12, 12 stays, and 13 becomes 1.
  const std::uint32_t hour12 = hour == 0 ? 12 : (hour > 12 ? hour - 12u : hour);

  VOKString text(format);
  // The order of these calls decides which token wins a shared delimiter: with "hh" and "h"
  // sharing one, "h" is replaced first and "hh" loses its closing byte.
  ReplaceToken(text, "h", NumberToText(hour12), false);
  ReplaceToken(text, "0h", NumberToText(hour12, 10, 2), false);
  ReplaceToken(text, "hh", NumberToText(hour, 10, 2), false);
  ReplaceToken(text, "m", NumberToText(minute), false);
  ReplaceToken(text, "0m", NumberToText(minute, 10, 2), false);
  ReplaceToken(text, "s", NumberToText(second), false);
  ReplaceToken(text, "0s", NumberToText(second, 10, 2), false);
  ReplaceToken(text, "AMPM", VOKString(hour < 12 ? "AM" : "PM"), false);
  // The forward search shows when two MN tokens share a delimiter: the first becomes the name and
  // the second stays as text.
  ReplaceToken(text, "MN", MonthName(month), true);
  ReplaceToken(text, "AMN", MonthAbbreviation(month), false);
  ReplaceToken(text, "M", NumberToText(month), false);
  ReplaceToken(text, "0M", NumberToText(month, 10, 2), false);
  ReplaceToken(text, "D", NumberToText(day), false);
  ReplaceToken(text, "0D", NumberToText(day, 10, 2), false);
  ReplaceToken(text, "YYYY", NumberToText(year), false);
  ReplaceToken(text, "YY", NumberToText(year % 100u, 10, 2), false);
  ReplaceToken(text, "DW", WeekdayName(weekday), true);
  ReplaceToken(text, "ADW", WeekdayAbbreviation(weekday), false);
  ReplaceToken(text, "#DW", NumberToText(weekday), false);
  ReplaceToken(text, "DY", NumberToText(dayOfYear), false);
  ReplaceToken(text, "0DY", NumberToText(dayOfYear, 10, 3), false);
  ReplaceToken(text, "WY", NumberToText(week), false);
  ReplaceToken(text, "0WY", NumberToText(week, 10, 2), false);
  // This is the day number after conversion, so it can differ from the stored one.
  ReplaceToken(text, "JD", NumberToText(time.day_), false);
  ReplaceToken(text, "GMTo", zone, false);
  return text;
}
