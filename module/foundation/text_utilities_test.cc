// Tests of number conversions, HTML and URL encoding and the text splitter.
#include "foundation/text_utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// Checks the text conversions, the two encoders and the splitter, mostly with tables of inputs and
// expected results that one loop runs through. Results pass through this helper, which copies by
// length and not up to a NUL, so embedded NUL bytes and wrong lengths show up in the comparison.
// The failure messages carry the input, since a whole table shares one expectation.
std::string S(const VOKString& s) { return std::string(s.Text(), s.Length()); }

// The table covers both ends of the valid radices and the largest value, whose 32 binary digits
// outgrow the ten bytes reserved at the start.
TEST(TextUtilitiesTest, NumberToText) {
  struct Case {
    std::uint32_t value;
    std::uint8_t radix, minimum;
    const char* text;
  } cases[] = {{0, 10, 0, "0"},
               {7, 2, 8, "00000111"},
               {35, 36, 1, "Z"},
               {255, 16, 4, "00FF"},
               {42, 37, 1, ""},
               {42, 0, 1, ""},
               {42, 1, 1, ""},
               {4294967295u, 10, 1, "4294967295"},
               {4294967295u, 2, 1, "11111111111111111111111111111111"}};
  for (const Case& c : cases) {
    EXPECT_EQ(S(NumberToText(c.value, c.radix, c.minimum)), c.text) << c.value << " " << +c.radix;
  }
}

TEST(TextUtilitiesTest, SignedToText) {
  EXPECT_EQ(S(SignedToText(-5, 10, 3)), "-005");
  // The smallest value has no positive counterpart in 32 bits, so it checks that the magnitude is
  // formed unsigned.
  EXPECT_EQ(S(SignedToText(std::numeric_limits<std::int32_t>::min(), 10, 1)), "-2147483648");
  EXPECT_EQ(S(SignedToText(-255, 16, 0)), "-FF");
  EXPECT_EQ(S(SignedToText(12, 10, 1)), "12");
}

TEST(TextUtilitiesTest, RealToText) {
  // 0.125 is exact in binary, so its tie rounds to the even digit, 0.12. The double nearest 2.675
  // lies slightly below it and gives 2.67.
  struct Case {
    double value;
    std::uint8_t decimals;
    const char* text;
  } cases[] = {{2.5, 2, "2.50"},   {0, 0, "   0"},      {1.5, 1, " 1.5"},
               {3, 0, "   3"},     {12.25, 2, "12.25"}, {-1, 0, "  -1"},
               {0.125, 2, "0.12"}, {2.675, 2, "2.67"},  {1e20, 0, "100000000000000000000"}};
  for (const Case& c : cases) EXPECT_EQ(S(RealToText(c.value, c.decimals)), c.text) << c.value;

  // Values far beyond the old 52-byte area are written in full.
  const std::string max = S(RealToText(std::numeric_limits<double>::max(), 255));
  // The largest double has 309 integer digits, then the point and the 255 decimals asked for.
  EXPECT_EQ(max.size(), 309u + 1 + 255);
  EXPECT_EQ(max.substr(0, 6), "179769");
  // "-inf" already fills the field of four, so no space is added.
  EXPECT_EQ(S(RealToText(-std::numeric_limits<double>::infinity(), 2)), "-inf");
}

TEST(TextUtilitiesTest, TextToNumber) {
  // "+-5" gives 0 because one sign is taken and the second is not a digit. "12" in radix 2 stops
  // at the 2 and gives 1.
  struct Case {
    const char* text;
    std::uint8_t radix;
    std::int32_t value;
  } cases[] = {{" 1,024 ", 10, 1024},
               {"-12abc", 10, -12},
               {"abc", 10, 0},
               {"+-5", 10, 0},
               {"ff", 16, 255},
               {"Z", 36, 35},
               {"12", 2, 1},
               {"", 10, 0},
               {"\t\r\n", 10, 0},
               {"7", 37, 0},
               {"1,0", 16, 1},
               {"4294967297", 10, 1},
               {"-2147483648", 10, std::numeric_limits<std::int32_t>::min()}};
  for (const Case& c : cases) EXPECT_EQ(TextToNumber(c.text, c.radix), c.value) << c.text;
  // The octal escape ends after three digits, so the four bytes are "1", "2", NUL and "3"; reading
  // stops at the NUL.
  EXPECT_EQ(TextToNumber(VOKString("12\0003", 4), 10), 12);
}

TEST(TextUtilitiesTest, TextToReal) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"  3.25xyz", 3.25}, {"-1e3", -1000}, {"+.5", 0.5}, {"abc", 0}, {"", 0},
               {"--1", 0},          {"1e-400", 0},   {"7.", 7}};
  for (const Case& c : cases) EXPECT_EQ(TextToReal(c.text), c.value) << c.text;
  // Kept out of the table so that it tests for infinity directly; "1e-400" in the table goes the
  // other way, to 0.
  EXPECT_TRUE(std::isinf(TextToReal("1e400")));
}

TEST(TextUtilitiesTest, TypedNumberBits) {
  // "-4294967295" is 1 - 2^32, whose low 32 bits are 1. "1e19" lies above 2^63 and keeps no bits,
  // while "9.2e18" still fits.
  struct Case {
    const char* text;
    std::uint32_t value;
  } cases[] = {{"12.9", 12}, {"-3.7", 0xFFFFFFFDu},   {" 2002xyz", 2002}, {"letters", 0},
               {"", 0},      {"4294967297", 1},       {"-4294967295", 1}, {"1e19", 0},
               {"-1e19", 0}, {"9.2e18", 0x9D980000u}, {"1e300", 0},       {"nan", 0}};
  for (const Case& c : cases) EXPECT_EQ(TypedNumberBits(c.text), c.value) << c.text;
}

TEST(TextUtilitiesTest, HtmlEncode) {
  EXPECT_EQ(S(HtmlEncode("a<b & \"c\"")), "a&lt;b &amp; &quot;c&quot;");
  EXPECT_EQ(S(HtmlEncode("\xE9\xA0\xA9\xFF")), "&eacute;&nbsp;&copy;&yuml;");
  // The bytes 0x80 and 0x9F are the two ends of the range written as numbers; the apostrophe
  // passes unchanged.
  EXPECT_EQ(S(HtmlEncode("\x80\x9F'")), "&#128;&#159;'");
  // The length must be given here, since a plain literal would end at its first NUL.
  EXPECT_EQ(S(HtmlEncode(VOKString("a\0b", 3))), std::string("a\0b", 3));
}

TEST(TextUtilitiesTest, UrlEncode) {
  // "~" and ":" appear under both settings, as they are encoded only with alsoReserved. The
  // changed column checks the return value apart from the text.
  struct Case {
    const char* text;
    bool alsoReserved;
    const char* result;
    bool changed;
  } cases[] = {{"a b/c", false, "a%20b/c", true},
               {"a b/c", true, "a%20b%2Fc", true},
               {"plain-text_1.html", true, "plain-text_1.html", false},
               {"%&+;=?@[\\]^`{|}\"#$<>", false,
                "%25%26%2B%3B%3D%3F%40%5B%5C%5D%5E%60%7B%7C%7D%22%23%24%3C%3E", true},
               {"~:\xE9\x01", false, "~:\xE9\x01", false},
               {"~:", true, "%7E%3A", true}};
  for (const Case& c : cases) {
    VOKString text(c.text);
    EXPECT_EQ(UrlEncode(text, c.alsoReserved), c.changed) << c.text;
    EXPECT_EQ(S(text), c.result);
  }
}

TEST(TextUtilitiesTest, Splitter) {
  // k separators must give k + 1 pieces, also at the ends: "," gives two empty pieces and "x--y--"
  // ends with one.
  struct Case {
    const char* source;
    const char* separator;
    std::uint32_t flags;
    std::vector<std::string> pieces;
  } cases[] = {{"a,,b", ",", 0, {"a", "", "b"}},
               {"abc", ",", 0, {"abc"}},
               {"", ",", 0, {}},
               {"abc", "", 0, {}},
               {",", ",", 0, {"", ""}},
               {"x--y--", "--", 0, {"x", "y", ""}},
               {"oneANDtwoandthree", "and", 0, {"oneANDtwo", "three"}},
               {"oneANDtwoandthree", "and", VOKTextSplitter::kIgnoreCase, {"one", "two", "three"}}};
  for (const Case& c : cases) {
    const VOKTextSplitter split(c.source, c.separator, c.flags);
    ASSERT_EQ(split.PieceCount(), c.pieces.size()) << c.source;
    for (std::uint32_t i = 0; i < split.PieceCount(); ++i) {
      EXPECT_EQ(S(split.Piece(i)), c.pieces[i]) << c.source << " " << i;
    }
    // The first index past the end must give an empty text.
    EXPECT_EQ(S(split.Piece(split.PieceCount())), "");
  }
}

}  // namespace
