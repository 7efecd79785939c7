// A module's whole HTTP response: what reaches the client of it.
#include "http/response_head.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Runs the status and head parsers over tables of literal responses and compares what would be
// passed on. The status table covers both ends of the range, 200 and 599, with their outer
// neighbours 199 and 600, as well as wrong lengths and characters that are not digits. Starting
// status at 0 shows that a refused code leaves the caller's number untouched.
TEST(ResponseHeadTest, StatusCodesAreThreeDigitsFrom200To599) {
  struct Case {
    std::string digits;
    bool ok;
    int status;
  } cases[] = {
      {"200", true, 200}, {"302", true, 302}, {"599", true, 599}, {"199", false, 0},
      {"600", false, 0},  {"20", false, 0},   {"2000", false, 0}, {"2x0", false, 0},
      {" 20", false, 0},  {"", false, 0},     {"-20", false, 0},
  };
  for (const Case& c : cases) {
    int status = 0;
    EXPECT_EQ(ParseStatusCode(c.digits, &status), c.ok) << c.digits;
    EXPECT_EQ(status, c.status) << c.digits;
  }
}

// Each case mixes in lines that must vanish, and the parse must still succeed, since a bad header
// costs only itself. The folded case keeps "X-A: a" and loses just the continuation lines. The NUL
// case gives its length, 29, so that the text does not end at the NUL.
TEST(ResponseHeadTest, HeadersThatCouldMisleadTheClientAreDropped) {
  struct Case {
    const char* what;
    std::string text;
    Headers headers;
    std::string body;
  } cases[] = {
      {"plain CRLF",
       "HTTP/1.1 302 Found\r\nLocation: /a\r\n\r\nbody",
       {{"Location", "/a"}},
       "body"},
      {"bare LF", "HTTP/1.0 200 OK\nX-A: 1\n\nbody\r\n", {{"X-A", "1"}}, "body\r\n"},
      {"no blank line, no body", "HTTP/1.1 204 No Content\r\nX-A: 1", {{"X-A", "1"}}, ""},
      {"values trimmed, case kept",
       "HTTP/1.1 200 OK\r\nX-Mixed: \t a b \t\r\n\r\n",
       {{"X-Mixed", "a b"}},
       ""},
      {"hop-by-hop and length dropped",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\nKeep-Alive: 5\r\n"
       "Upgrade: h2c\r\nTE: trailers\r\nX-Kept: y\r\n\r\n",
       {{"X-Kept", "y"}},
       ""},
      {"names listed by Connection dropped",
       "HTTP/1.1 200 OK\r\nConnection: close, X-Secret ,,x-other\r\nX-Secret: s\r\n"
       "X-Other: o\r\nX-Public: p\r\n\r\n",
       {{"X-Public", "p"}},
       ""},
      {"folded line dropped",
       "HTTP/1.1 200 OK\r\nX-A: a\r\n continued\r\n\tmore\r\n\r\n",
       {{"X-A", "a"}},
       ""},
      {"stray CR dropped", "HTTP/1.1 200 OK\r\nX-A: a\rSet-Cookie: s=1\r\n\r\n", {}, ""},
      {"NUL in a value dropped", std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\n\r\n", 29), {}, ""},
      {"bad names dropped",
       "HTTP/1.1 200 OK\r\n: v\r\nX A: v\r\nX(A): v\r\nNoColon\r\n\r\n",
       {},
       ""},
  };
  for (const Case& c : cases) {
    ResponseHead head;
    ASSERT_TRUE(ParseResponseHead(c.text, &head)) << c.what;
    EXPECT_EQ(head.headers, c.headers) << c.what;
    EXPECT_EQ(head.body, c.body) << c.what;
  }
}

TEST(ResponseHeadTest, AStatusLineWithoutAStatusIsRefused) {
  // In order: no space, nothing after the space, two digits, letters, a status below 200, one
  // above 599, and an empty text.
  for (const char* text : {"HTTP/1.1", "HTTP/1.1 ", "HTTP/1.1 20", "HTTP/1.1 abc OK\r\n\r\n",
                           "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 700 X\r\n\r\n", ""}) {
    ResponseHead head;
    EXPECT_FALSE(ParseResponseHead(text, &head)) << text;
  }
  ResponseHead head;
  // The reason phrase is optional: the three characters after the space are enough.
  ASSERT_TRUE(ParseResponseHead("HTTP/1.1 404\r\n\r\n", &head));
  EXPECT_EQ(head.status, 404);
}

}  // namespace
}  // namespace vokhost
