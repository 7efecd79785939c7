// The one reading of callback arguments that every host-side reader shares.
#include "util/cells.h"

#include <gtest/gtest.h>

#include <string>

namespace vokhost::cells {
namespace {

// Checks the argument readers and reply writers against local variables, whose addresses W turns
// into the VOKWord values the functions take. The tests look at the result and also at what is
// left in the cell and the buffer, since a refused call must not write any text. Good and
// malformed arguments run from tables where one call shape fits them all.
VOKWord W(const void* p) { return reinterpret_cast<VOKWord>(p); }

TEST(CellsTest, TextInNeedsBothAddressesAndACountThatHoldsTheNul) {
  const char text[] = "abc";
  // The count includes the NUL: 4 reads as "abc", 2 as "a" and 1 as the empty text, while 0 is
  // refused.
  struct Case {
    const char* what;
    bool null_text;
    bool null_cell;
    uint32_t count;
    bool ok;
    std::string read;
  } cases[] = {
      {"whole text", false, false, 4, true, "abc"},
      {"prefix", false, false, 2, true, "a"},
      {"empty text", false, false, 1, true, ""},
      {"count without room for the NUL", false, false, 0, false, ""},
      {"null text, empty count", true, false, 1, false, ""},
      {"null text, zero count", true, false, 0, false, ""},
      {"null text, long count", true, false, 4, false, ""},
      {"null count cell", false, true, 0, false, ""},
  };
  for (const Case& c : cases) {
    uint32_t cell = c.count;
    // Preset so that a refused call can be seen to leave the output alone.
    std::string_view out = "untouched";
    bool ok = TextIn(c.null_text ? 0 : W(text), c.null_cell ? 0 : W(&cell), &out);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(out, c.ok ? c.read : "untouched") << c.what;
  }
}

// Here the count has no NUL in it, so 0 is a valid empty range, but a null address is refused even
// then.
TEST(CellsTest, BytesInTakesTheWholeCountAndRefusesNullAddresses) {
  const char bytes[] = "abc";
  uint32_t count = 3, zero = 0;
  std::string_view out;
  ASSERT_TRUE(BytesIn(W(bytes), W(&count), &out));
  EXPECT_EQ(out, "abc");
  ASSERT_TRUE(BytesIn(W(bytes), W(&zero), &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(BytesIn(0, W(&zero), &out));
  EXPECT_FALSE(BytesIn(W(bytes), 0, &out));
}

TEST(CellsTest, CellsAreReadAndWrittenAtAnyAlignment) {
  alignas(4) unsigned char raw[8] = {};
  // One byte past a 4-byte boundary, where a direct uint32_t access would be undefined. The cell
  // covers raw[1] to raw[4], so raw[0] and raw[5] must stay zero.
  WriteU32(W(raw + 1), 0x01020304u);
  EXPECT_EQ(ReadU32(W(raw + 1)), 0x01020304u);
  EXPECT_EQ(raw[0], 0);
  EXPECT_EQ(raw[5], 0);
}

TEST(CellsTest, AReplyIsWrittenOnlyWhenItFits) {
  struct Case {
    const char* what;
    std::string reply;
    uint32_t capacity;
    VOKCode result;
    uint32_t cell_after;
    std::string buffer_after;
  } cases[] = {
      {"fits with room", "abc", 8, kVOKOk, 3, "abc....."},
      {"fits exactly", "abcdefgh", 8, kVOKOk, 8, "abcdefgh"},
      {"one byte over", "abcdefghi", 8, kVOKBufferTooSmall, 9, "........"},
      {"empty reply", "", 0, kVOKOk, 0, "........"},
  };
  for (const Case& c : cases) {
    // Eight dots and a NUL: even a reply of 8 bytes leaves the NUL in place, so the buffer can be
    // compared as a string.
    char buffer[9] = "........";
    uint32_t cell = c.capacity;
    EXPECT_EQ(Reply(W(buffer), W(&cell), c.reply), c.result) << c.what;
    EXPECT_EQ(cell, c.cell_after) << c.what;
    EXPECT_EQ(std::string(buffer), c.buffer_after) << c.what;
  }
}

TEST(CellsTest, AReplyRefusesNullAddressesAndLengthsACellCannotHold) {
  char buffer[4] = {};
  uint32_t cell = 4;
  EXPECT_EQ(Reply(W(buffer), 0, "ab"), kVOKHostBadArgument);
  EXPECT_EQ(Reply(0, W(&cell), ""), kVOKHostBadArgument);
  EXPECT_EQ(Reply(0, W(&cell), "ab"), kVOKHostBadArgument);
  EXPECT_EQ(cell, 4u);
  // With a 32-bit size_t the length below would wrap to 0, so the check runs only where size_t is
  // wider.
  if constexpr (sizeof(size_t) > sizeof(uint32_t)) {
    // Never read: the length alone is refused.
    std::string_view huge(buffer, size_t{UINT32_MAX} + 1);
    EXPECT_EQ(Reply(W(buffer), W(&cell), huge), kVOKHostBadArgument);
    EXPECT_EQ(cell, 4u);
  }
}

TEST(CellsTest, APairIsWrittenWhollyOrNotAndOnlyCellsTooSmallGrow) {
  char name[4] = "...", value[4] = "...";
  uint32_t name_cell = 3, value_cell = 3;
  // "abcd" needs 4 bytes and has 3, so its cell becomes 4. "v" would fit, so its cell keeps the
  // capacity 3 and its buffer stays as it was.
  EXPECT_EQ(ReplyPair(W(name), W(&name_cell), "abcd", W(value), W(&value_cell), "v"),
            kVOKBufferTooSmall);
  EXPECT_EQ(name_cell, 4u);
  EXPECT_EQ(value_cell, 3u);
  EXPECT_STREQ(value, "...");
  name_cell = 3;
  EXPECT_EQ(ReplyPair(W(name), W(&name_cell), "ab", W(value), W(&value_cell), "v"), kVOKOk);
  // A reply adds no NUL, so just the two written bytes are compared.
  EXPECT_EQ(std::string(name, 2), "ab");
  EXPECT_EQ(value[0], 'v');
  EXPECT_EQ(name_cell, 2u);
  EXPECT_EQ(value_cell, 1u);
}

}  // namespace
}  // namespace vokhost::cells
