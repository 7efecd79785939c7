// The current clock of the process: the system clock, or the one a test
// installed. Each platform folder's clock file gives SystemClock().
#include "platform/clock.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<Clock*>& InstalledClock() {
  static std::atomic<Clock*> installed{nullptr};
  return installed;
}

}  // namespace

Clock& CurrentClock() {
  Clock* installed = InstalledClock().load(std::memory_order_acquire);
  return installed != nullptr ? *installed : SystemClock();
}

Clock* SetClockForTesting(Clock* clock) {
  return InstalledClock().exchange(clock, std::memory_order_acq_rel);
}

}  // namespace platform
