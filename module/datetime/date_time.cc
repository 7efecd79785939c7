// VOKDateTime: building the timestamp and reading the calendar back from it.
#include "datetime/date_time.h"

#include "datetime/calendar.h"
#include "datetime/clock_time.h"
#include "datetime/format.h"
#include "foundation/text_utilities.h"

namespace {

// Keeps a moment as a day number plus a decimal timestamp whose fraction is the share of the day
// gone by, and turns it into text one element at a time. Setting a date builds both values and
// marks the calendar fields stale. The first element asked for afterwards makes FillCalendar work
// the fields out again, and later elements reuse them.
VOKString TwoDigits(std::uint32_t value) { return NumberToText(value, 10, 2); }

}  // namespace

VOKDateTime::VOKDateTime() {
  // One reading supplies all six parts, so the date and the time cannot come from different sides
  // of midnight.
  const VOKClockTime now;
  Set(now.Month(), now.Day(), now.Year(), now.Hour(), now.Minute(), now.Second());
}

VOKDateTime::VOKDateTime(std::int32_t month, std::int32_t day, std::int32_t year, std::int32_t hour,
                         std::int32_t minute, std::int32_t second) {
  Set(month, day, year, hour, minute, second);
}

VOKDateTime::VOKDateTime(std::int32_t dayNumber) : day_(dayNumber), timestamp_(dayNumber) {}

VOKDateTime::~VOKDateTime() = default;

void VOKDateTime::Set(std::int32_t month, std::int32_t day, std::int32_t year, std::int32_t hour,
                      std::int32_t minute, std::int32_t second) {
  day_ = DayNumberFromDate(static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day),
                           static_cast<std::uint32_t>(year));
  // The seconds since midnight divided by 86400 give the fraction; noon is 43200 / 86400 = 0.5.
  VOKDecimal fraction(hour * 3600 + minute * 60 + second);
  fraction /= VOKDecimal(86400);
  timestamp_ = VOKDecimal(day_);
  timestamp_ += fraction;
  // The calendar fields still describe the earlier value, so the next FormatElement call must
  // refill them.
  calendarValid_ = false;
}

// Takes the date from day_ and the time from the digits after the point in the timestamp's text.
// The time fields start at zero, so a timestamp without a fraction reads as midnight.
void VOKDateTime::FillCalendar() {
  std::uint8_t month, day;
  std::uint16_t year;
  DateFromDayNumber(static_cast<std::uint32_t>(day_), month, day, year);
  month_ = month;
  dayOfMonth_ = day;
  year_ = year;
  hour_ = minute_ = second_ = 0;
  const VOKTextSplitter parts(timestamp_.ToText(), ".");
  if (parts.PieceCount() > 1) {
    // The digits after the point become a fraction again and are scaled to seconds: "5" gives 0.5
    // * 86400 = 43200, which is 12:00:00. Piece 0 of the product drops any part of a second.
    VOKDecimal seconds(VOKString("0.") + parts.Piece(1));
    seconds *= VOKDecimal(86400);
    const VOKTextSplitter whole(seconds.ToText(), ".");
    const auto t = static_cast<std::uint32_t>(TextToReal(whole.Piece(0)));
    hour_ = t / 3600;
    minute_ = t % 3600 / 60;
    second_ = t % 60;
  }
  calendarValid_ = true;
}

VOKString VOKDateTime::FormatElement(std::uint32_t element) {
  if (!calendarValid_) FillCalendar();
  const auto dayNumber = static_cast<std::uint32_t>(day_);
  // Day number mod 7 is 0 on a Tuesday; DayOfWeek counts from Sunday.
  const std::uint8_t weekday = DayOfWeek(dayNumber);
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const std::uint32_t hour12 = hour_ == 0 ? 12 : (hour_ > 12 ? hour_ - 12 : hour_);
  std::uint16_t week = 0;
  const std::uint16_t dayOfYear =
      DayOfYear(static_cast<std::uint8_t>(month_), static_cast<std::uint8_t>(dayOfMonth_),
                static_cast<std::uint16_t>(year_), &week);
  switch (element) {
    case kMonthName:
      return MonthName(month_);
    case kMonthAbbreviation:
      return MonthAbbreviation(month_);
    case kMonthNumber:
      return NumberToText(month_);
    case kMonthTwoDigits:
      return TwoDigits(month_);
    case kDayOfMonth:
      return NumberToText(dayOfMonth_);
    case kDayTwoDigits:
      return TwoDigits(dayOfMonth_);
    case kWeekdayName:
      return WeekdayName(weekday);
    case kWeekdayAbbreviation:
      return WeekdayAbbreviation(weekday);
    case kWeekdayNumber:
      return NumberToText(weekday);
    case kYear:
      return NumberToText(year_);
    case kYearTwoDigits:
      return TwoDigits(year_ % 100);
    // Weeks here begin on Sunday, and week 1 may be short. With w the weekday of 1 January, 2002
    // has w = 3: Saturday the 5th gives (5 + 3 - 2) / 7 + 1 = 1 and Sunday the 6th gives 7 / 7 + 1
    // = 2. Both terms are at least 1, so the unsigned subtraction cannot wrap.
    case kSundayWeek: {
      VOKDateTime newYear(1, 1, static_cast<std::int32_t>(year_), 0, 0, 0);
      const auto w = static_cast<std::uint32_t>(TextToReal(newYear.FormatElement(kWeekdayNumber)));
      return NumberToText((dayOfYear + w - 2) / 7 + 1);
    }
    case kWeekTwoDigits:
      return TwoDigits(week);
    case kDayOfYear:
      return NumberToText(dayOfYear);
    case kDayOfYearThreeDigits:
      return NumberToText(dayOfYear, 10, 3);
    case kDayNumber:
      return NumberToText(dayNumber);
    case kHour12:
      return NumberToText(hour12);
    case kHour12TwoDigits:
      return TwoDigits(hour12);
    case kHour24TwoDigits:
      return TwoDigits(hour_);
    case kMinuteTwoDigits:
      return TwoDigits(minute_);
    case kSecondTwoDigits:
      return TwoDigits(second_);
    case kAmPm:
      return VOKString(hour_ < 12 ? "AM" : "PM");
    case kTime:
      return TwoDigits(hour_) + ":" + TwoDigits(minute_) + ":" + TwoDigits(second_);
    // 11, 12 and 13 are left to the default, since they take "th" despite their last digit.
    case kOrdinalSuffix:
      switch (dayOfMonth_) {
        case 1:
        case 21:
        case 31:
          return VOKString("st");
        case 2:
        case 22:
          return VOKString("nd");
        case 3:
        case 23:
          return VOKString("rd");
        default:
          return VOKString("th");
      }
    // An unknown element gets the long date followed by the time instead of an error. The nested
    // kTime call returns from its own case, so the recursion stops there.
    case kLongDate:
    default: {
      VOKString text =
          MonthName(month_) + " " + NumberToText(dayOfMonth_) + ", " + NumberToText(year_);
      if (element != kLongDate) text += "  " + FormatElement(kTime);
      return text;
    }
  }
}
