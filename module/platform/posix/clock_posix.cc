// POSIX local clock: time() read through localtime_r, and the standard-time
// offset from the zone rules that tzset() loads (its `timezone` value, which
// ignores daylight saving time).
#include <time.h>

#include <mutex>

#include "platform/clock.h"

namespace platform {

namespace {

// tzset() rereads TZ and rewrites the zone globals; one lock keeps those
// writes and the read of `timezone` from overlapping.
std::mutex& ZoneLock() {
  static std::mutex lock;
  return lock;
}

class PosixClock : public Clock {
 public:
  LocalTime Now() override {
    const time_t now = time(nullptr);
    struct tm fields = {};
    {
      std::lock_guard<std::mutex> guard(ZoneLock());
      tzset();
      localtime_r(&now, &fields);
    }
    LocalTime reading;
    reading.year = static_cast<std::uint16_t>(fields.tm_year + 1900);
    reading.month = static_cast<std::uint8_t>(fields.tm_mon + 1);
    reading.day = static_cast<std::uint8_t>(fields.tm_mday);
    reading.hour = static_cast<std::uint8_t>(fields.tm_hour);
    reading.minute = static_cast<std::uint8_t>(fields.tm_min);
    reading.second = static_cast<std::uint8_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
    return reading;
  }

  std::int32_t StandardBiasMinutes() override {
    std::lock_guard<std::mutex> guard(ZoneLock());
    tzset();
    return static_cast<std::int32_t>(timezone / 60);
  }
};

}  // namespace

Clock& SystemClock() {
  static PosixClock clock;
  return clock;
}

}  // namespace platform
