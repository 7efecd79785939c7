// Tests of VOKBuffer's SetSize flags and copies.
#include "foundation/vok_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks that growing keeps and clears the right bytes, that shrinking keeps the block, and that
// copies own separate bytes.
TEST(BufferTest, SetSizeFlags) {
  VOKBuffer buffer(4, VOKBuffer::kZeroFill);
  std::memcpy(buffer.Data(), "abcd", 4);
  buffer.SetSize(8, VOKBuffer::kPreserve | VOKBuffer::kZeroFill);
  EXPECT_EQ(std::memcmp(buffer.Data(), "abcd\0\0\0\0", 8), 0);

  // Shrinking keeps the block; growing again allocates anew.
  std::uint8_t* block = buffer.Data();
  EXPECT_EQ(buffer.SetSize(2, 0), block);
  EXPECT_EQ(buffer.Size(), 2u);
  buffer.SetSize(3, VOKBuffer::kPreserve);
  // Only two bytes are compared: shrinking to 2 made the buffer forget the "c", so growing to 3
  // preserves just "ab".
  EXPECT_EQ(std::memcmp(buffer.Data(), "abc", 2), 0);
}

TEST(BufferTest, CopiesAreDeep) {
  VOKBuffer empty;
  EXPECT_EQ(empty.Data(), nullptr);
  VOKBuffer a(3, 0);
  std::memcpy(a.Data(), "xyz", 3);
  VOKBuffer b(a);
  a.Data()[0] = 'Q';
  EXPECT_EQ(std::memcmp(b.Data(), "xyz", 3), 0);
  b = a;
  EXPECT_EQ(std::memcmp(b.Data(), "Qyz", 3), 0);
  const VOKBuffer& same = b;
  // Assigning a buffer to itself must leave it intact.
  b = same;
  EXPECT_EQ(b.Size(), 3u);
}

}  // namespace
