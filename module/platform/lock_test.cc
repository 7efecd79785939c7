// Tests of the lock under threads: it excludes, so no update is lost.
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Eight threads repeat a short guarded section; the lock must admit one at a time and carry each
// thread's writes to the next holder.
TEST(PlatformLockTest, OneHolderAtATimeAndNoLostUpdate) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  platform::Lock lock;
  long long counter = 0;  // guarded by lock
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<platform::Lock> hold(lock);
        const int now = inside.fetch_add(1) + 1;
        if (now > most.load()) most.store(now);
        // A plain read and write, not an atomic step: two threads inside together could lose an
        // update, leaving the total below 8 * 20000 = 160000.
        counter = counter + 1;
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long long>(kThreads) * kRounds);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
