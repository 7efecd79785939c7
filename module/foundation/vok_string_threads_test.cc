// Copies and releases of shared representations from many threads: the
// module-wide constants and the shared empty string.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "foundation/vok_string.h"

namespace {

const VOKString kConstant("a module-wide constant");

TEST(StringThreadsTest, SharedRepresentationsSurviveConcurrentCopies) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  const VOKString empty;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&empty] {
      for (int i = 0; i < kRounds; ++i) {
        VOKString copy(kConstant);
        VOKString blank;
        VOKString other = empty;
        blank = copy;
        other.Append('x');  // copy on write from the shared empty string
        copy.Clear();
        if (blank.Length() != kConstant.Length() || other.Length() != 1) std::abort();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(kConstant == "a module-wide constant");
  EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
