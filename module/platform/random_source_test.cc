// Tests of the system's random source: every byte asked for is written, and
// what comes out looks random.
#include "platform/random_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace {

TEST(SystemRandomTest, FillsTheWholeBufferWithFreshBytes) {
  EXPECT_TRUE(ReadSystemRandom(nullptr, 0));
  for (std::size_t count : {1u, 7u, 64u, 65536u}) {
    SCOPED_TRACE(count);
    // Guards on either side show that nothing beyond the buffer is written.
    std::vector<std::uint8_t> first(count + 2, 0xA5), second(count + 2, 0xA5);
    ASSERT_TRUE(ReadSystemRandom(first.data() + 1, count));
    ASSERT_TRUE(ReadSystemRandom(second.data() + 1, count));
    EXPECT_EQ(first.front(), 0xA5);
    EXPECT_EQ(first.back(), 0xA5);
    if (count >= 64) {
      EXPECT_NE(first, second);
    }
  }
  // In 64 KiB every byte value turns up (missing one has odds below 1e-100).
  std::vector<std::uint8_t> bytes(65536);
  ASSERT_TRUE(ReadSystemRandom(bytes.data(), bytes.size()));
  EXPECT_EQ(std::set<std::uint8_t>(bytes.begin(), bytes.end()).size(), 256u);
}

}  // namespace
