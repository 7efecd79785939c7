// The chooser's process-wide generator and lock under several threads that
// make their first choice at the same moment.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/random.h"

namespace {

TEST(WeightedChooserThreads, FirstChoicesAtOnceShareOneGenerator) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::int32_t> chosen(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      WeightedChooser chooser;
      chooser.add(1, "a", VOKDecimal(3));
      chooser.add(2, "b", VOKDecimal("0.5"));
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      VOKString value;
      for (int n = 0; n < 200; ++n) chooser.choose(value, chosen[t]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::int32_t id : chosen) EXPECT_TRUE(id == 1 || id == 2) << id;
  // Both names are one object.
  EXPECT_EQ(&SharedRandomSource(), &SharedRandomSource());
}

}  // namespace
