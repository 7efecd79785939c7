// Tests of the UTF-8 <-> ISO-8859-1 bridge.
#include "util/charset.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

TEST(CharsetTest, Utf8ToLatin1) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xE9"},
      {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},
      {"\xE2\x82\xAC 5", "&#8364; 5"},     // outside Latin-1
      {"\xF0\x9F\x98\x80", "&#128512;"},   // four-byte sequence
      {"bad \xE9 byte", "bad \xE9 byte"},  // not UTF-8: kept as Latin-1
      {"\xC3", "\xC3"},                    // truncated sequence
      {"\xC0\xAF", "\xC0\xAF"},            // overlong form
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToLatin1(c.in), c.out) << c.in;
}

TEST(CharsetTest, RoundTripOfEveryLatin1Byte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(all)), all);
  EXPECT_EQ(ToModule(Charset::kLatin1, "\xE9"), "\xE9");
  EXPECT_EQ(FromModule(Charset::kUtf8, "\xE9"), "\xC3\xA9");
}

}  // namespace
}  // namespace vokhost
