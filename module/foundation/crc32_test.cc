// Tests of CRC-32 with a register that starts at 0.
#include "foundation/crc32.h"

#include <gtest/gtest.h>

namespace {

// Checks fixed results and that split input matches one pass; zero bytes leave a zero register at
// 0, so 16 of them give the same result as no input.
TEST(Crc32Test, KnownValues) {
  const unsigned char zeros[16] = {};
  EXPECT_EQ(VOKCrc32::Of("abc", 3), 0x359A672Fu);
  EXPECT_EQ(VOKCrc32::Of("", 0), 0xFFFFFFFFu);
  EXPECT_EQ(VOKCrc32::Of(nullptr, 5), 0xFFFFFFFFu);
  EXPECT_EQ(VOKCrc32::Of(zeros, sizeof zeros), 0xFFFFFFFFu);
}

TEST(Crc32Test, UpdateAccumulates) {
  VOKCrc32 crc;
  crc.Update("a", 1);
  EXPECT_EQ(crc.Update(nullptr, 0), VOKCrc32::Of("a", 1));
  EXPECT_EQ(crc.Update("bc", 2), 0x359A672Fu);
}

}  // namespace
