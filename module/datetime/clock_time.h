// VOKClockTime: a reading of the local clock as a day number and the seconds
// since midnight, with second arithmetic and the token formatter.
#ifndef QUORVANE_DATETIME_CLOCK_TIME_H_
#define QUORVANE_DATETIME_CLOCK_TIME_H_

#include <cstdint>

#include "foundation/decimal.h"
#include "foundation/object.h"
#include "foundation/vok_string.h"

class VOKClockTime : public VOKObject {
 public:
  // Templates for Format: "09:05:03", "1/05/2002" and
  // "Sat, 05 Jan 2002 09:05:03 -0800".
  static constexpr const char* kTimeFormat =
      "\x01hh\x01:\x01"
      "0m\x01:\x01"
      "0s\x01";
  static constexpr const char* kDateFormat =
      "\x01M\x01/\x01"
      "0D\x01/\x01YYYY\x01";
  static constexpr const char* kHttpDateFormat =
      "\x01"
      "ADW\x01, \x01"
      "0D\x01 \x01"
      "AMN\x01 \x01YYYY\x01 \x01hh\x01:\x01"
      "0m\x01:\x01"
      "0s\x01 \x01GMTo\x01";

  // Now, read through platform::CurrentClock (which tests replace).
  VOKClockTime();
  // A given day number and seconds since midnight (0..86399).
  VOKClockTime(std::uint32_t dayNumber, std::uint32_t seconds);
  VOKClockTime(const VOKClockTime& other) = default;
  VOKClockTime& operator=(const VOKClockTime& other) = default;
  ~VOKClockTime() override;

  // Reads the local date and time to the whole second.
  void SetToNow();

  std::uint32_t DayNumber() const { return day_; }
  std::uint32_t Seconds() const { return seconds_; }
  std::uint8_t Day() const;
  std::uint8_t Month() const;
  std::uint16_t Year() const;
  std::uint8_t Hour() const;
  std::uint8_t Minute() const;
  std::uint8_t Second() const;

  void AddSeconds(std::uint32_t n);
  void SubtractSeconds(std::uint32_t n);

  // Year without leading zeros, then month, day, hour, minute and second as
  // two digits each: "20020105090503".
  VOKString CompactText() const;

  // Fills a template in which every date part is a token between two 0x01
  // bytes (see format.h). With convert and a non-empty offset the time is
  // first moved from the local zone's standard offset to offsetHours, and
  // the zone token names that offset; otherwise it names the local one. This
  // value is not changed.
  VOKString Format(const VOKString& format, bool convert, const VOKDecimal& offsetHours) const;

 private:
  std::uint32_t day_ = 0;
  std::uint32_t seconds_ = 0;
};

// Today's day number by the current clock.
std::int32_t TodayDayNumber();

#endif  // QUORVANE_DATETIME_CLOCK_TIME_H_
