// Tests of the HTTP response header: its lines, statuses, and the removal of
// line breaks from field values.
#include "http/http_header.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/clock.h"

namespace {

// 5 January 2002 09:05:03 in a zone eight hours west of UTC.
class FixedClock : public platform::Clock {
 public:
  // Returns the same reading on each call, so the date lines can be compared as exact text.
  platform::LocalTime Now() override {
    platform::LocalTime t;
    t.year = 2002;
    t.month = 1;
    t.day = 5;
    t.hour = 9;
    t.minute = 5;
    t.second = 3;
    return t;
  }
  // The bias is added to local time to reach UTC, so its sign is the reverse of the one in the
  // header: 480 minutes is written as -0800.
  std::int32_t StandardBiasMinutes() override { return 480; }
};

class HttpHeaderTest : public ::testing::Test {
 protected:
  // Keeps the clock that was installed before, which may be null for the system clock, so that
  // TearDown can put it back.
  void SetUp() override { previous_ = platform::SetClockForTesting(&clock_); }
  // Runs before the fixture and its clock_ member are destroyed, so the process is not left with a
  // pointer to a dead clock.
  void TearDown() override { platform::SetClockForTesting(previous_); }

  // The header's lines without their CR LF; the text must end in CR LF.
  static std::vector<std::string> Lines(const VOKString& header) {
    // Passing the length copies the whole text even if it held a NUL byte.
    std::string text(header.Text(), header.Length());
    std::vector<std::string> lines;
    size_t start = 0;
    // Each pass cuts one line and moves start past its two-byte break. "A\r\n\r\n" gives "A" and
    // an empty line and leaves start at 5, the size of the text.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(text.substr(start, end - start));
    }
    // Text after the last break is not added to the lines; it shows up here because start then
    // falls short of the size.
    EXPECT_EQ(text.size(), start) << "the header does not end in CR LF";
    return lines;
  }

  FixedClock clock_;
  platform::Clock* previous_ = nullptr;
};

const char kDate[] = "Sat, 05 Jan 2002 09:05:03 -0800";

// Checks the defaults set by the constructor together with the fixed line order. The last expected
// entry is the blank line that closes the header.
TEST_F(HttpHeaderTest, FreshHeaderLineByLine) {
  VOKHttpHeader header;
  const std::vector<std::string> expected = {"HTTP/1.0 200 OK",
                                             "Server: unknown",
                                             std::string("Date: ") + kDate,
                                             std::string("Last-Modified: ") + kDate,
                                             "MIME-Version: 1.0",
                                             "Content-Type: text/html",
                                             "Content-Length: 0",
                                             ""};
  EXPECT_EQ(expected, Lines(header.BuildHeader(0)));
  // Building fills an empty lastModified in the object itself, not only in the text.
  EXPECT_TRUE(header.lastModified == kDate);
}

TEST_F(HttpHeaderTest, RedirectWithEveryOptionalLine) {
  VOKHttpHeader header;
  // 302 has no standard word, so the first line carries the code alone.
  header.SetStatus(302);
  header.SetContentType("text/plain");
  header.server = "vokhost";
  header.location = "http://example.com/ad?x=1&y=2";
  header.lastModified = "yesterday";
  header.expires = "tomorrow";
  header.contentEncoding = "gzip";
  header.extraHeaderNames.Insert("X-One");
  header.extraHeaderValues.Insert("1");
  header.extraHeaderNames.Insert("X-Empty");
  header.extraHeaderValues.Insert("");
  // Has no partner in the value list, which makes the lists three and two long. Its line is left
  // out, as is that of X-Empty, whose value is present but empty.
  header.extraHeaderNames.Insert("X-Missing");
  const std::vector<std::string> expected = {"HTTP/1.0 302",
                                             "Server: vokhost",
                                             std::string("Date: ") + kDate,
                                             "Last-Modified: yesterday",
                                             "Expires: tomorrow",
                                             "Content-Encoding: gzip",
                                             "MIME-Version: 1.0",
                                             "Content-Type: text/plain",
                                             "URI: http://example.com/ad?x=1&y=2",
                                             "Location: http://example.com/ad?x=1&y=2",
                                             "Content-Length: 12",
                                             "X-One: 1",
                                             ""};
  EXPECT_EQ(expected, Lines(header.BuildHeader(12)));
}

// Covers the three ways to give a reason (null, text, empty) and codes outside the standard set,
// where a given reason is ignored.
TEST_F(HttpHeaderTest, StatusTexts) {
  struct Case {
    std::uint16_t code;
    const char* reason;  // null: none given
    const char* text;
  };
  for (const Case& c :
       {Case{200, nullptr, "200 OK"}, Case{401, nullptr, "401 Unauthorized"},
        Case{404, nullptr, "404 Not Found"}, Case{404, "Gone", "404 Gone"}, Case{404, "", "404"},
        Case{500, "Error", "500"}, Case{302, nullptr, "302"}}) {
    VOKHttpHeader header;
    // A null reason and an empty one mean different things to SetStatus, so the pointer passed
    // below depends on c.reason and not on this string. The named local also keeps the text alive
    // during the call.
    const VOKString reason = c.reason == nullptr ? VOKString() : VOKString(c.reason);
    header.SetStatus(c.code, c.reason == nullptr ? nullptr : &reason);
    EXPECT_EQ(std::string("HTTP/1.0 ") + c.text, Lines(header.BuildHeader(0))[0]) << c.code;
  }
}

TEST_F(HttpHeaderTest, ALocationLineAlreadyPresentIsNotRepeated) {
  VOKHttpHeader header;
  // The search for "Location: " ignores case and matches inside a line, so this server value
  // already counts as one and no Location line follows the URI line.
  header.server = "x-location: y";
  header.location = "/target";
  const std::vector<std::string> lines = Lines(header.BuildHeader(0));
  EXPECT_EQ("URI: /target", lines[6]);
  EXPECT_EQ("Content-Length: 0", lines[7]);
}

TEST_F(HttpHeaderTest, TrailerIsWrittenAsItIs) {
  VOKHttpHeader header;
  // Brings its own CR LF, so the expected text ends in two breaks: this one and the one
  // BuildHeader adds.
  header.trailer = "Set-Cookie: a=b\r\n";
  const VOKString text = header.BuildHeader(0);
  EXPECT_TRUE(text.EndsWith("Content-Length: 0\r\nSet-Cookie: a=b\r\n\r\n"));
  header.Reset();
  EXPECT_TRUE(header.trailer.IsEmpty());
  EXPECT_TRUE(header.statusText == "200 OK");
  EXPECT_TRUE(header.contentType == "text/html");
}

TEST_F(HttpHeaderTest, LineBreaksAreRemovedFromFieldValues) {
  VOKHttpHeader header;
  // Each value below tries to open a line of its own. With the breaks gone the pieces run
  // together, as in "GoneX-Injected: 1".
  const VOKString reason("Gone\r\nX-Injected: 1");
  header.SetStatus(404, &reason);
  header.location = "/a\r\nSet-Cookie: stolen=1";
  header.contentType = "text/html\nX-Type: 1";
  // Names of extra headers are filtered like values, so this one is written as "X-Name".
  header.extraHeaderNames.Insert("X-Name\r");
  header.extraHeaderValues.Insert("v\r\nX-Value: 1");
  // The value is empty once its breaks are removed, so this header is missing from the expected
  // lines.
  header.extraHeaderNames.Insert("X-Only-Breaks");
  header.extraHeaderValues.Insert("\r\n");
  const std::vector<std::string> lines = Lines(header.BuildHeader(0));
  const std::vector<std::string> expected = {"HTTP/1.0 404 GoneX-Injected: 1",
                                             "Server: unknown",
                                             std::string("Date: ") + kDate,
                                             std::string("Last-Modified: ") + kDate,
                                             "MIME-Version: 1.0",
                                             "Content-Type: text/htmlX-Type: 1",
                                             "URI: /aSet-Cookie: stolen=1",
                                             "Location: /aSet-Cookie: stolen=1",
                                             "Content-Length: 0",
                                             "X-Name: vX-Value: 1",
                                             ""};
  EXPECT_EQ(expected, lines);
}

}  // namespace
