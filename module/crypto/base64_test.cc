// Tests of the byte readers and of Base64, against the system's base64 tool.
#include "crypto/base64.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The length is passed on explicitly, so the result does not depend on a terminating NUL.
std::string Encode(const Bytes& bytes) {
  VOKMemoryReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const VOKString text = EncodeBase64(reader, "\r\n");
  return std::string(text.Text(), text.Length());
}

Bytes Decode(const std::string& text) {
  // The temporary string may end with this statement because the reader holds its own copy.
  VOKStringReader reader(VOKString(text.data(), static_cast<uint32_t>(text.size())));
  VOKBuffer out;
  DecodeBase64(reader, out);
  return Bytes(out.Data(), out.Data() + out.Size());
}

TEST(ByteReaderTest, MemoryReaderDeliversEveryByteThenKeepsEnding) {
  const uint8_t bytes[] = {'a', 0, 'b'};
  VOKMemoryReader reader(bytes, 3);
  std::string read;
  uint8_t b;
  while (reader.ReadByte(b)) read += static_cast<char>(b);
  // The explicit length 3 is needed: built from the literal alone, the expected string would stop
  // at the NUL after "a".
  EXPECT_EQ(std::string("a\0b", 3), read);
  EXPECT_FALSE(reader.ReadByte(b));
  // The count of 5 must be ignored when the pointer is null.
  VOKMemoryReader null_reader(nullptr, 5);
  EXPECT_FALSE(null_reader.ReadByte(b));
}

TEST(ByteReaderTest, StringReaderStopsAtTheFirstNul) {
  VOKString text("a\0b", 3);
  VOKStringReader reader(text);
  text = "changed";  // the reader keeps its own copy
  uint8_t b;
  ASSERT_TRUE(reader.ReadByte(b));
  EXPECT_EQ('a', b);
  EXPECT_FALSE(reader.ReadByte(b));
  EXPECT_FALSE(reader.ReadByte(b));
}

TEST(Base64Test, GroupsAndPadding) {
  struct Case {
    const char* plain;
    const char* text;
  };
  // The cases leave zero, one or two bytes for the last group. "M" is 0x4D, whose bits 010011 and
  // 01, filled up with zeros, give 19 and 16, hence "TQ==".
  for (const Case& c : {Case{"", ""}, Case{"M", "TQ=="}, Case{"Ma", "TWE="}, Case{"Man", "TWFu"},
                        Case{"Many", "TWFueQ=="}}) {
    const Bytes plain(c.plain, c.plain + std::strlen(c.plain));
    EXPECT_EQ(c.text, Encode(plain)) << c.plain;
    EXPECT_EQ(plain, Decode(c.text)) << c.text;
  }
}

TEST(Base64Test, SeparatorFollowsEveryFullLine) {
  // 57 bytes are 19 groups, exactly 76 characters. With all bits set, every index is 63, which is
  // "/".
  const std::string encoded57 = Encode(Bytes(57, 0xFF));
  EXPECT_EQ(std::string(76, '/') + "\r\n", encoded57);
  const std::string encoded58 = Encode(Bytes(58, 0xFF));
  // The 58th byte starts a new line: 0xFF splits into 63 and 48, hence "/w" and two padding
  // characters.
  EXPECT_EQ(std::string(76, '/') + "\r\n" + "/w==", encoded58);
  EXPECT_EQ(Bytes(58, 0xFF), Decode(encoded58));
  // 56 bytes: 76 characters once the padding is appended, so the line is
  // full only then.
  EXPECT_EQ(std::string(74, '/') + "8=\r\n", Encode(Bytes(56, 0xFF)));
}

// In the second case "TW" and the CR LF after it form one group of three bytes, and "Fu" is left
// as an incomplete group.
TEST(Base64Test, DecodingSkipsLineBreaksOnlyBetweenGroups) {
  EXPECT_EQ((Bytes{'M', 'a', 'n', 'M', 'a', 'n'}), Decode("TWFu\r\n\r\nTWFu\n"));
  // A break inside a group is taken as a character of it (value 0).
  EXPECT_EQ(3u, Decode("TW\r\nFu").size());
}

TEST(Base64Test, IncompleteGroupsAreDroppedAndStrangeCharactersCountAsZero) {
  EXPECT_TRUE(Decode("TW").empty());
  // Seven characters are one whole group and three left over. The three are dropped together,
  // although they hold enough bits for two bytes.
  EXPECT_EQ((Bytes{'M', 'a', 'n'}), Decode("TWFuTWF"));
  // Unlike "=", a strange character does not shorten the group, so three zero bytes come out.
  EXPECT_EQ((Bytes{0, 0, 0}), Decode("!!!!"));
}

TEST(Base64Test, DecodingReplacesTheBuffersContent) {
  VOKBuffer out;
  // The old content is longer than both the decoder's first allocation and the result, so
  // leftovers would show in the size or the bytes.
  std::memset(out.SetSize(300, 0), 7, 300);
  VOKStringReader reader("TWFu");
  DecodeBase64(reader, out);
  ASSERT_EQ(3u, out.Size());
  EXPECT_EQ(0, std::memcmp(out.Data(), "Man", 3));
}

TEST(Base64Test, ZeroBytesEncodeFromMemoryButEndAStringReader) {
  const uint8_t bytes[] = {'M', 0, 'n'};
  VOKMemoryReader memory(bytes, 3);
  // The zero byte counts as data here: 0x4D006E gives the indexes 19, 16, 1 and 46.
  EXPECT_TRUE(EncodeBase64(memory, "\r\n") == "TQBu");
  VOKStringReader text(VOKString(reinterpret_cast<const char*>(bytes), 3));
  EXPECT_TRUE(EncodeBase64(text, "\r\n") == "TQ==");
}

// Not on Windows, which has no base64 tool.
#ifndef _WIN32
// Feeds bytes to a command's standard input through a file and returns what
// it writes.
std::string RunFilter(const std::string& command, const Bytes& input) {
  // mkstemp overwrites the X characters, so the path has to be a writable array.
  char path[] = "/tmp/base64-test-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "<mkstemp failed>";
  if (!input.empty() &&
      write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    close(fd);
    return "<write failed>";
  }
  close(fd);
  std::string output;
  // popen connects only one direction, here the command's output, so the input has to come from
  // the file.
  FILE* pipe = popen((command + " < " + path).c_str(), "r");
  if (pipe != nullptr) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
  }
  unlink(path);
  return output;
}

TEST(Base64Test, AgreesWithTheSystemTool) {
  // The fixed seed gives the same inputs on every run, so a failing length can be repeated.
  std::mt19937 random(2045);
  // A full line takes 57 bytes: 55 to 58 lie around that limit, 114 fills two lines and 115 begins
  // a third.
  for (size_t n : {1, 2, 3, 55, 56, 57, 58, 114, 115, 200, 1000}) {
    Bytes input(n);
    for (auto& b : input) b = static_cast<uint8_t>(random());
    // The tool ends every line, the last one too, with a line feed.
    std::string ours = Encode(input);
    std::string mapped;
    for (char c : ours) {
      if (c != '\r') mapped += c;
    }
    // Our text has no separator after a short last line, so one line feed is added to match the
    // tool. back() needs a non-empty string, which holds because no length in the list is 0.
    if (mapped.back() != '\n') mapped += '\n';
    EXPECT_EQ(RunFilter("base64 -w 76", input), mapped) << "length " << n;
    EXPECT_EQ(input, Decode(ours)) << "length " << n;
  }
}

#endif  // _WIN32

}  // namespace
