// ScopedTestClock: a clock for tests that stands still at a time the test
// chooses. While it exists, every reading of "now" in the module (VOKClockTime,
// VOKDateTime, TodayDayNumber, the chooser's seed) and the local zone's
// standard offset come from it.
#ifndef QUORVANE_DATETIME_TEST_CLOCK_H_
#define QUORVANE_DATETIME_TEST_CLOCK_H_

#include <cstdint>
#include <mutex>

#include "platform/clock.h"

class ScopedTestClock : public platform::Clock {
 public:
  // biasMinutes: UTC = local time + bias (480 for a Pacific standard zone).
  explicit ScopedTestClock(platform::LocalTime now, std::int32_t biasMinutes = 0)
      : now_(now), bias_(biasMinutes) {
    previous_ = platform::SetClockForTesting(this);
  }
  ScopedTestClock(const ScopedTestClock&) = delete;
  ScopedTestClock& operator=(const ScopedTestClock&) = delete;
  ~ScopedTestClock() override { platform::SetClockForTesting(previous_); }

  void Set(platform::LocalTime now) {
    std::lock_guard<std::mutex> guard(lock_);
    now_ = now;
  }
  void SetBias(std::int32_t biasMinutes) {
    std::lock_guard<std::mutex> guard(lock_);
    bias_ = biasMinutes;
  }

  platform::LocalTime Now() override {
    std::lock_guard<std::mutex> guard(lock_);
    return now_;
  }
  std::int32_t StandardBiasMinutes() override {
    std::lock_guard<std::mutex> guard(lock_);
    return bias_;
  }

 private:
  std::mutex lock_;
  platform::LocalTime now_;
  std::int32_t bias_;
  platform::Clock* previous_;
};

#endif  // QUORVANE_DATETIME_TEST_CLOCK_H_
