// The write lock: first come first served, no lost update, and a waiter that
// gives up leaves the queue to the others.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "db/store.h"
#include "db/store_stats.h"

namespace vokhost::db {
namespace {

using std::chrono::milliseconds;

// Returns once `n` more requests than `before` have queued for a lock.
void AwaitQueued(uint64_t before, uint64_t n) {
  while (ProcessStoreStats().lock_waits.load() < before + n) std::this_thread::yield();
}

TEST(FairLockTest, WaitersTakeTheLockInTheirTurnAndAQuitterLeavesTheQueue) {
  FairLock lock;
  ASSERT_TRUE(lock.Acquire(milliseconds(0)));
  std::vector<int> order;  // written only by the holder of `lock`
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    const uint64_t before = ProcessStoreStats().lock_waits.load();
    if (i == 2) {
      // Third in the queue; gives up while the lock is still held.
      waiters.emplace_back([&] { EXPECT_FALSE(lock.Acquire(milliseconds(20))); });
    } else {
      waiters.emplace_back([&, i] {
        ASSERT_TRUE(lock.Acquire(milliseconds(10000)));
        order.push_back(i);
        lock.Release();
      });
    }
    AwaitQueued(before, 1);
  }
  waiters[2].join();
  lock.Release();
  for (int i : {0, 1, 3}) waiters[i].join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));
  ASSERT_TRUE(lock.Acquire(milliseconds(0)));  // free again once the queue ran out
  lock.Release();
}

TEST(FairLockTest, ManyTakersLoseNoUpdate) {
  FairLock lock;
  constexpr int kThreads = 8, kRounds = 2000;
  long counter = 0;  // guarded by `lock`
  std::atomic<int> gave_up{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Some takers give up at once, so quitting and handing on interleave.
        if (!lock.Acquire(milliseconds((t % 4 == 0 && r % 3 == 0) ? 0 : 10000))) {
          gave_up.fetch_add(1);
          continue;
        }
        ++counter;
        lock.Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter + gave_up.load(), long{kThreads} * kRounds);
}

}  // namespace
}  // namespace vokhost::db
