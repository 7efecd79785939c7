// Windows local clock: GetLocalTime for the reading, and the standard-time
// bias of the zone from GetTimeZoneInformation (its base bias plus the
// standard-time part, never the daylight-saving part).
#include <windows.h>

#include "platform/clock.h"

namespace platform {

namespace {

class WindowsClock : public Clock {
 public:
  LocalTime Now() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalTime reading;
    reading.year = static_cast<std::uint16_t>(now.wYear);
    reading.month = static_cast<std::uint8_t>(now.wMonth);
    reading.day = static_cast<std::uint8_t>(now.wDay);
    reading.hour = static_cast<std::uint8_t>(now.wHour);
    reading.minute = static_cast<std::uint8_t>(now.wMinute);
    reading.second = static_cast<std::uint8_t>(now.wSecond > 59 ? 59 : now.wSecond);
    return reading;
  }

  std::int32_t StandardBiasMinutes() override {
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 0;
    return static_cast<std::int32_t>(zone.Bias + zone.StandardBias);
  }
};

}  // namespace

Clock& SystemClock() {
  static WindowsClock clock;
  return clock;
}

}  // namespace platform
