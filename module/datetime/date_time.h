// VOKDateTime: a local date and time as a day number plus a decimal
// timestamp (day number and fraction of the day, 8 decimal places), with the
// calendar fields cached for formatting one element at a time.
#ifndef QUORVANE_DATETIME_DATE_TIME_H_
#define QUORVANE_DATETIME_DATE_TIME_H_

#include <cstdint>

#include "foundation/decimal.h"
#include "foundation/object.h"
#include "foundation/vok_string.h"

class VOKDateTime : public VOKObject {
 public:
  // Elements of FormatElement; any value above kOrdinalSuffix gives
  // kDefaultForm, "January 5, 2002  09:05:03".
  enum Element : std::uint32_t {
    kMonthName = 0,         // "January"
    kMonthAbbreviation,     // "Jan"
    kMonthNumber,           // "1"
    kMonthTwoDigits,        // "01"
    kDayOfMonth,            // "5"
    kDayTwoDigits,          // "05"
    kWeekdayName,           // "Saturday"
    kWeekdayAbbreviation,   // "Sat"
    kWeekdayNumber,         // "7" (1 = Sunday)
    kYear,                  // "2002"
    kYearTwoDigits,         // "02"
    kSundayWeek,            // week in Sunday-based weeks, 1 January in week 1
    kWeekTwoDigits,         // (day of year - 1) / 7 + 1, two digits
    kDayOfYear,             // "5"
    kDayOfYearThreeDigits,  // "005"
    kDayNumber,             // "2452279"
    kLongDate,              // "January 5, 2002"
    kHour12,                // "9" (0 gives 12)
    kHour12TwoDigits,       // "09"
    kHour24TwoDigits,       // "09"
    kMinuteTwoDigits,       // "05"
    kSecondTwoDigits,       // "03"
    kAmPm,                  // "AM" or "PM"
    kTime,                  // "09:05:03"
    kOrdinalSuffix,         // "st", "nd", "rd" or "th" for the day of month
    kDefaultForm,
  };

  // Now, by the current clock.
  VOKDateTime();
  // The given local date and time; nothing is checked.
  VOKDateTime(std::int32_t month, std::int32_t day, std::int32_t year, std::int32_t hour,
              std::int32_t minute, std::int32_t second);
  // Midnight of a day number.
  explicit VOKDateTime(std::int32_t dayNumber);
  VOKDateTime(const VOKDateTime& other) = default;
  VOKDateTime& operator=(const VOKDateTime& other) = default;
  ~VOKDateTime() override;

  std::int32_t DayNumber() const { return day_; }
  // Day number plus seconds of the day / 86400 to 8 places: noon of
  // 1 January 2002 is 2452275.5. A time read back from it can be one second
  // early (00:00:01 is stored as .00001157 and reads back as 00:00:00).
  VOKDecimal Timestamp() const { return timestamp_; }

  // One part of the date as text; fills the calendar cache first.
  VOKString FormatElement(std::uint32_t element);

 private:
  void Set(std::int32_t month, std::int32_t day, std::int32_t year, std::int32_t hour,
           std::int32_t minute, std::int32_t second);
  void FillCalendar();

  std::int32_t day_ = 0;
  VOKDecimal timestamp_;
  std::uint32_t month_ = 0;
  std::uint32_t dayOfMonth_ = 0;
  std::uint32_t year_ = 0;
  std::uint32_t hour_ = 0;
  std::uint32_t minute_ = 0;
  std::uint32_t second_ = 0;
  bool calendarValid_ = false;
};

#endif  // QUORVANE_DATETIME_DATE_TIME_H_
