// Tests of the annotated mutex: waiting on a condition variable releases it
// and holds it again on return.
#include "util/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace vokhost {
namespace {

TEST(MutexTest, WaitReleasesTheMutexUntilWoken) {
  Mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::thread other([&] {
    MutexLock lock(&mu);
    ready = true;
    cv.notify_one();
  });
  {
    MutexLock lock(&mu);
    while (!ready) mu.Wait(&cv);
    EXPECT_TRUE(ready);
  }
  other.join();
  EXPECT_TRUE(mu.TryLock());
  mu.Unlock();
}

TEST(MutexTest, WaitForReturnsFalseWhenTheTimeRunsOut) {
  Mutex mu;
  std::condition_variable cv;
  MutexLock lock(&mu);
  // A wake may be spurious; without a notify the time runs out at last.
  int wakes = 0;
  while (mu.WaitFor(&cv, std::chrono::milliseconds(1))) ++wakes;
  EXPECT_LT(wakes, 1000);
}

}  // namespace
}  // namespace vokhost
