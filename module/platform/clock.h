// The local clock of the operating system, behind a small interface that
// tests replace: the wall-clock date and time to the whole second, and the
// standard-time offset of the local zone.
#ifndef QUORVANE_MODULE_PLATFORM_CLOCK_H_
#define QUORVANE_MODULE_PLATFORM_CLOCK_H_

#include <cstdint>

namespace platform {

// A local wall-clock reading.
struct LocalTime {
  std::uint16_t year = 0;
  std::uint8_t month = 0;  // 1..12
  std::uint8_t day = 0;    // 1..31
  std::uint8_t hour = 0;   // 0..23
  std::uint8_t minute = 0;
  std::uint8_t second = 0;  // 0..59 (a leap second reads as 59)
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time to the whole second. Safe to call from several
  // threads at once.
  virtual LocalTime Now() = 0;
  // The bias of the local zone's standard time in minutes, UTC = local time
  // + bias (480 on the North American Pacific coast); daylight saving time
  // is never taken into account.
  virtual std::int32_t StandardBiasMinutes() = 0;
};

// The operating system's clock.
Clock& SystemClock();

// The clock every reading of "now" goes through: the system clock unless a
// test has installed another.
Clock& CurrentClock();

// Installs clock as the current clock of the process (null restores the
// system clock) and returns the clock installed before (null for the system
// clock). The caller keeps clock alive while it is installed.
Clock* SetClockForTesting(Clock* clock);

}  // namespace platform

#endif  // QUORVANE_MODULE_PLATFORM_CLOCK_H_
