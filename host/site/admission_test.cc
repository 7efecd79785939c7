// The admission's slots: a request parked while every slot is taken starts,
// in arrival order and off the releasing thread, once a slot is given back.
#include "site/admission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vokhost {
namespace {

// What the parked requests did, as they started.
struct Started {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> order;
  std::vector<std::thread::id> threads;

  std::function<void()> Start(int n) {
    return [this, n] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(n);
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }
  // True iff n have started within a few seconds.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return order.size() >= n; });
  }
};

TEST(AdmissionTest, ParkedRequestsStartInOrderAsSlotsAreReleased) {
  Started started;
  Admission admission(2, 2);
  EXPECT_FALSE(admission.Full());
  EXPECT_FALSE(admission.Park(started.Start(0)));  // a free slot: starts at once
  admission.Hold();
  admission.Hold();
  ASSERT_TRUE(admission.Full());
  ASSERT_TRUE(admission.Park(started.Start(1)));
  ASSERT_TRUE(admission.Park(started.Start(2)));
  ASSERT_TRUE(admission.Park(started.Start(3)));

  admission.Release();  // the slot goes to 1
  ASSERT_TRUE(started.WaitFor(1));
  EXPECT_TRUE(admission.Full());
  admission.Release();  // to 2
  ASSERT_TRUE(started.WaitFor(2));
  admission.Release();  // 1's slot, to 3
  ASSERT_TRUE(started.WaitFor(3));
  EXPECT_TRUE(admission.Full());
  admission.Release();
  admission.Release();
  EXPECT_FALSE(admission.Full());
  std::lock_guard<std::mutex> lock(started.mutex);
  EXPECT_EQ(started.order, (std::vector<int>{1, 2, 3}));
  for (std::thread::id id : started.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(AdmissionTest, ManyThreadsNeverStrandAParkedRequest) {
  constexpr int kRequests = 4000;
  Started started;
  Admission admission(3, 2);
  std::atomic<int> parked{0};
  // Every slot taken at first: the first requests park, and the slots'
  // release then races with the workers' own.
  for (int i = 0; i < 3; ++i) admission.Hold();
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = t; i < kRequests; i += 4) {
        // A started request holds its slot a moment, then gives it back.
        auto start = [&admission, done = started.Start(i)] {
          done();
          admission.Release();
        };
        if (admission.Park(start)) {
          ++parked;
          continue;
        }
        admission.Hold();
        std::this_thread::yield();
        admission.Release();
      }
    });
  }
  while (parked.load() < 50) std::this_thread::yield();
  for (int i = 0; i < 3; ++i) admission.Release();
  for (std::thread& worker : workers) worker.join();
  ASSERT_TRUE(started.WaitFor(static_cast<size_t>(parked.load())));
  EXPECT_FALSE(admission.Full());
}

}  // namespace
}  // namespace vokhost
