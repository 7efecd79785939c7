// Percent-encoding.
#include "util/url.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

// Runs a table of texts through the encoder. The text starting with a zero byte is given its
// length, 3, or it would end up empty.
TEST(UrlTest, AllButUnreservedBytesAndTheKeptOnesAreEncoded) {
  struct Case {
    std::string text, keep, encoded;
  } cases[] = {
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a b&c=d/e?", "", "a%20b%26c%3Dd%2Fe%3F"},
      {"/shop/a b", "/", "/shop/a%20b"},
      {std::string("\x00\xFF\x7F", 3), "", "%00%FF%7F"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEncode(c.text, c.keep), c.encoded) << c.text;
}

}  // namespace
}  // namespace vokhost
