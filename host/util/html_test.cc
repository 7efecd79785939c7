// HTML escaping.
#include "util/html.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

// Covers all five replaced characters, a reference in the input being escaped again, a non-ASCII
// byte kept, and empty text.
TEST(HtmlTest, EveryMarkupCharacterIsEscapedAndNothingElse) {
  EXPECT_EQ(HtmlEscape("<a href=\"x\" title='y'>&amp;</a>"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  EXPECT_EQ(HtmlEscape("plain \xE9 text"), "plain \xE9 text");
  EXPECT_EQ(HtmlEscape(""), "");
}

}  // namespace
}  // namespace vokhost
