// ASCII letter case.
#include "util/ascii.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

// Checks that folding stops at A-Z: the neighbours @, [, ` and { and the bytes C9 and E9 stay
// distinct, and differing lengths never compare equal.
TEST(AsciiTest, OnlyAsciiLettersChangeCase) {
  EXPECT_EQ(LowerAscii("Content-Type: TEXT/Html"), "content-type: text/html");
  EXPECT_EQ(LowerAscii("\xC9t\xC9 @[`{"), "\xC9t\xC9 @[`{");
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Multipart/Form-Data", "multipart/form-data"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("\xC9", "\xE9"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("abc", "abcd"));
  EXPECT_TRUE(EqualsIgnoreAsciiCase("", ""));
}

}  // namespace
}  // namespace vokhost
