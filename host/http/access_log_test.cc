// Tests of the combined-log-format line.
#include "http/access_log.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

// Formats lines for epoch second 0 and searches for the parts around the bracketed time, whose
// text depends on the local time zone.
TEST(AccessLogTest, CombinedFormatWithEscapes) {
  AccessEntry entry;
  entry.remote_addr = "127.0.0.1";
  entry.user = "ann";
  entry.method = "GET";
  entry.target = "/a\"b\n";
  entry.protocol = "HTTP/1.1";
  entry.status = 200;
  entry.bytes = 12;
  entry.user_agent = "curl/8";
  std::string line = FormatAccessLine(entry, 0);
  EXPECT_NE(line.find("127.0.0.1 - ann ["), std::string::npos) << line;
  // The quote gains a backslash, the newline (0x0A) becomes the four characters \x0a, and the
  // unset referer is a dash.
  EXPECT_NE(line.find("] \"GET /a\\\"b\\x0a HTTP/1.1\" 200 12 \"-\" \"curl/8\"\n"),
            std::string::npos)
      << line;
  entry.bytes = 0;
  entry.user = "";
  line = FormatAccessLine(entry, 0);
  EXPECT_NE(line.find("127.0.0.1 - - ["), std::string::npos);
  EXPECT_NE(line.find(" 200 - "), std::string::npos);
}

}  // namespace
}  // namespace vokhost
