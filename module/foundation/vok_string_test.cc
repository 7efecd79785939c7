// Tests of VOKString: storage sharing and growth, searching, replacing,
// comparison, case and trimming.
#include "foundation/vok_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks the string class through its public calls, mostly by copying its bytes into a std::string
// and comparing them with an expected text. The copy is made from pointer and length, so bytes
// after an embedded NUL take part in the comparison. Storage sharing is checked by comparing
// Text() pointers instead, since equal content would not prove it. Find, ReplaceAll and Compare
// run through tables of cases, and Find is then compared with a simple scan on generated texts.
// The tests build their own strings and can run in any order.
std::string S(const VOKString& s) { return std::string(s.Text(), s.Length()); }

// The capacity counts the terminating NUL: 31 characters and the NUL fill 32 bytes, so the 32nd
// character moves the string to 64.
TEST(StringTest, CapacityGrowsInStepsOf32) {
  VOKString s;
  EXPECT_EQ(s.Capacity(), 32u);
  s = std::string(31, 'x').c_str();
  EXPECT_EQ(s.Capacity(), 32u);
  s.Append('y');
  EXPECT_EQ(s.Capacity(), 64u);
  EXPECT_EQ(s.Length(), 32u);
  EXPECT_EQ(s.At(32), '\0');
  // Building from a text must round up as growing does: 32 characters and the NUL need 33 bytes,
  // which gives 64.
  VOKString t(std::string(32, 'z').c_str());
  EXPECT_EQ(t.Capacity(), 64u);
}

TEST(StringTest, CopiesShareUntilChanged) {
  VOKString a("hello");
  VOKString b(a);
  // Equal pointers show that the copy took over the same block. SetAt on b must then give b a
  // block of its own and leave a's bytes alone.
  EXPECT_EQ(a.Text(), b.Text());
  b.SetAt(0, 'J');
  EXPECT_EQ(S(a), "hello");
  EXPECT_EQ(S(b), "Jello");
  EXPECT_NE(a.Text(), b.Text());
  VOKString c;
  c = a;
  c.Append(" world");
  EXPECT_EQ(S(a), "hello");
  EXPECT_EQ(S(c), "hello world");
}

TEST(StringTest, EmptyStringsShareOneRepresentation) {
  VOKString a, b("x");
  // Clear has to return to the common empty block that a default-constructed string uses, not cut
  // its own block to length zero.
  b.Clear();
  EXPECT_EQ(a.Text(), b.Text());
  VOKString moved(std::move(b));
  EXPECT_TRUE(b.IsEmpty());  // NOLINT: a moved-from string is empty
  EXPECT_EQ(VOKString(nullptr).Length(), 0u);
}

TEST(StringTest, EmbeddedNulsCount) {
  // The length is passed because the text holds a NUL, where a plain C-string reading would stop
  // after "a".
  VOKString s("a\0b", 3);
  EXPECT_EQ(s.Length(), 3u);
  s.Append("\0c", 2);
  EXPECT_EQ(s.Length(), 5u);
  // Six bytes are compared: the five of the content and the terminator behind them.
  EXPECT_EQ(std::memcmp(s.Text(), "a\0b\0c", 6), 0);
  EXPECT_FALSE(s == "a");
}

TEST(StringTest, SelfAppendAndSelfInsert) {
  VOKString s("ab");
  s.Append(s);
  EXPECT_EQ(S(s), "abab");
  // The inserted text is the string that is being shifted. "abab" goes in after the first byte:
  // "a" + "abab" + "bab" gives "aababbab", which fails if the tail is moved before the source
  // bytes are secured.
  s.Insert(1, s);
  EXPECT_EQ(S(s), "aababbab");
  VOKString t("xyz");
  t.Append(t.Text() + 1);  // bytes from its own block
  EXPECT_EQ(S(t), "xyzyz");
  // A position beyond the end appends.
  t.Insert(100, '!');
  EXPECT_EQ(S(t), "xyzyz!");
}

TEST(StringTest, SubstringEraseExtractReplace) {
  VOKString s("hello world");
  EXPECT_EQ(S(s.Substring(6)), "world");
  EXPECT_EQ(S(s.Substring(3, 2)), "lo");
  EXPECT_EQ(S(s.Substring(11)), "");
  VOKString removed("junk");
  // The count of 100 is cut to the 6 bytes left after position 5, and the old content "junk" of
  // the output string is replaced, not extended.
  s.Extract(5, 100, removed);
  EXPECT_EQ(S(s), "hello");
  EXPECT_EQ(S(removed), " world");
  // A start beyond the end removes nothing but still empties the output string.
  s.Extract(9, 1, removed);
  EXPECT_EQ(S(removed), "");
  // Replace returns the change in length: 3 bytes go out and 5 come in, so 2. The next call swaps
  // the 6 bytes after "h" for one and returns -5.
  EXPECT_EQ(s.Replace(1, 3, "EYYYY", 5), 2);
  EXPECT_EQ(S(s), "hEYYYYo");
  EXPECT_EQ(s.Replace(1, VOKString::kToEnd, VOKString("i")), -5);
  EXPECT_EQ(S(s), "hi");
  // A start equal to the length replaces nothing; it does not append.
  EXPECT_EQ(s.Replace(2, 1, "x", 1), 0);
  EXPECT_EQ(S(s), "hi");
  s.Erase(0, 1);
  EXPECT_EQ(S(s), "i");
}

// One search and its expected outcome. Going forward, the region starts at start and runs for
// range bytes; with kB, start is its last byte and range counts back from there. The position is
// compared just for rows that expect a match.
struct FindCase {
  const char* text;
  const char* pattern;
  std::uint32_t start, range, flags;
  bool found;
  std::uint32_t position;
};

constexpr std::uint32_t kEnd = VOKString::kToEnd;
constexpr std::uint32_t kI = VOKString::kIgnoreCase;
constexpr std::uint32_t kB = VOKString::kBackward;

TEST(StringTest, Find) {
  const FindCase cases[] = {
      {"aaaa", "aa", 0, kEnd, 0, true, 0},
      {"aaaa", "aa", kEnd, kEnd, kB, true, 2},
      {"abc", "", 0, kEnd, 0, false, 0},
      {"abc", "a", 0, 0, 0, false, 0},
      {"abc", "a", 3, kEnd, 0, false, 0},
      {"", "a", kEnd, kEnd, kB, false, 0},
      {"abc", "abcd", 0, kEnd, 0, false, 0},
      // The match must lie wholly inside the region.
      {"xxabcx", "abc", 0, 4, 0, false, 0},
      {"xxabcx", "abc", 0, 5, 0, true, 2},
      {"xxabcx", "abc", 3, kEnd, kB, false, 0},
      {"xxabcx", "abc", 4, 3, kB, true, 2},
      {"xxabcx", "abc", 4, 2, kB, false, 0},
      // Shifts of repeated and late pattern bytes.
      {"abracadabra", "abra", 1, kEnd, 0, true, 7},
      {"abracadabra", "abra", 9, kEnd, kB, true, 0},
      {"abracadabra", "cad", kEnd, kEnd, kB, true, 4},
      {"xyzxyzxyq", "xyq", 0, kEnd, 0, true, 6},
      {"qxyzxyzxy", "qxy", kEnd, kEnd, kB, true, 0},
      {"Hello World", "WORLD", 0, kEnd, 0, false, 0},
      {"Hello World", "WORLD", 0, kEnd, kI, true, 6},
      {"Hello World", "hello", kEnd, kEnd, kI | kB, true, 0},
      {"a\xE9z\xC9", "\xC9", 0, kEnd, kI, true, 3},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " / " << c.pattern << " from " << c.start);
    // A value that no row expects, so a match that fails to store its position is noticed.
    std::uint32_t position = 12345;
    const bool found = VOKString(c.text).Find(c.pattern, c.start, c.range, c.flags, position);
    EXPECT_EQ(found, c.found);
    if (c.found) {
      EXPECT_EQ(position, c.position);
    }
  }
}

TEST(StringTest, FindOneByteAndLongText) {
  std::string big(5000, 'a');
  big += "needle";
  big += std::string(100, 'b');
  const VOKString s(big.c_str());
  std::uint32_t at = 0;
  ASSERT_TRUE(s.Find("needle", 0, kEnd, 0, at));
  EXPECT_EQ(at, 5000u);
  ASSERT_TRUE(s.Find(VOKString("NEEDLE"), kEnd, kEnd, kI | kB, at));
  EXPECT_EQ(at, 5000u);
  // The text has 5000 + 6 + 100 = 5106 bytes, so a backward search from the end meets the last 'b'
  // at 5105.
  ASSERT_TRUE(s.Find('b', kEnd, kEnd, kB, at));
  EXPECT_EQ(at, 5105u);
}

// Find against a plain scan of the same region, over many small texts from
// a four-letter alphabet, so that every shift case is met.
TEST(StringTest, FindAgreesWithPlainScan) {
  // A fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The high half is used because the low bits of such a generator repeat after very few steps.
    return (seed >> 16) % n;
  };
  const char alphabet[] = "abAB";
  for (int round = 0; round < 3000; ++round) {
    std::string text, pattern;
    // Texts have 0 to 13 bytes and patterns 1 to 4, so empty texts and patterns longer than the
    // text both come up. The empty pattern is left to the table above.
    for (std::uint32_t i = next(14); i > 0; --i) text += alphabet[next(4)];
    for (std::uint32_t i = 1 + next(4); i > 0; --i) pattern += alphabet[next(4)];
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    const std::uint32_t m = static_cast<std::uint32_t>(pattern.size());
    // Apart from kEnd, values run from 0 to length + 1, which includes a start at the end of the
    // text and one beyond it.
    const std::uint32_t start = next(5) == 0 ? kEnd : next(length + 2);
    const std::uint32_t range = next(5) == 0 ? kEnd : next(length + 2);
    const std::uint32_t flags = next(4);
    auto fold = [flags](char c) {
      // The cast to an unsigned byte keeps the table index from going negative where char is
      // signed.
      return (flags & kI) != 0 ? static_cast<char>(VOKUpperCaseTable[static_cast<std::uint8_t>(c)])
                               : c;
    };
    auto matchesAt = [&](std::uint64_t p) {
      for (std::uint32_t j = 0; j < m; ++j) {
        if (fold(text[p + j]) != fold(pattern[j])) return false;
      }
      return true;
    };
    bool expected = false;
    std::uint64_t expectedAt = 0;
    if ((flags & kB) == 0) {
      if (start < length) {
        // The range is cut to the bytes left before it is added, so a huge range cannot wrap. In
        // "xxabcx" with start 0 and range 4 the end is 4, and "abc" at 2 would need 5.
        const std::uint64_t end = start + std::min<std::uint64_t>(range, length - start);
        for (std::uint64_t p = start; !expected && p + m <= end; ++p) {
          if (matchesAt(p)) expected = true, expectedAt = p;
        }
      }
    } else if (length > 0) {
      const std::uint64_t last = std::min(start, length - 1);
      // With start 4 and range 3, last is 4 and begin is 5 - 3 = 2, so the region is bytes 2 to 4.
      // The check for a nonempty text above keeps length - 1 from wrapping.
      const std::uint64_t begin = last + 1 - std::min<std::uint64_t>(range, last + 1);
      // Here p is the position just after a candidate match. Since p stays at or above begin + m,
      // p - m cannot drop below the region.
      for (std::uint64_t p = last + 1; !expected && p >= begin + m; --p) {
        if (matchesAt(p - m)) expected = true, expectedAt = p - m;
      }
    }
    SCOPED_TRACE(testing::Message() << text << " / " << pattern << " start " << start << " range "
                                    << range << " flags " << flags);
    std::uint32_t position = kEnd;
    ASSERT_EQ(VOKString(text.c_str()).Find(pattern.c_str(), start, range, flags, position),
              expected);
    if (expected) {
      ASSERT_EQ(position, expectedAt);
    }
  }
}

struct ReplaceAllCase {
  const char* text;
  const char* pattern;
  const char* replacement;
  std::uint32_t flags;
  const char* result;
  std::uint32_t count;
};

TEST(StringTest, ReplaceAll) {
  // Three matches in "aaa" give six letters, so inserted text is not searched again. With
  // kStayAtReplacement it is: four line ends shrink to three, two and one, which makes three
  // replacements. An empty pattern replaces nothing.
  const ReplaceAllCase cases[] = {
      {"aaa", "a", "aa", 0, "aaaaaa", 3},
      {"aaa", "a", "aa", kB, "aaaaaa", 3},
      {"a<b<c", "<", "&lt;", 0, "a&lt;b&lt;c", 2},
      {"xAbxaB", "ab", "-", kI, "x-x-", 2},
      {"abab", "ab", "", kB, "", 2},
      {"abc", "", "x", 0, "abc", 0},
      {"\r\n\r\n\r\n\r\n", "\r\n\r\n", "\r\n", VOKString::kStayAtReplacement, "\r\n", 3},
  };
  for (const ReplaceAllCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " / " << c.pattern << " flags " << c.flags);
    VOKString s(c.text);
    EXPECT_EQ(s.ReplaceAll(c.pattern, VOKString(c.replacement), c.flags), c.count);
    EXPECT_EQ(S(s), c.result);
  }
}

struct CompareCase {
  const char* a;
  const char* b;
  std::uint32_t flags;
  VOKOrder order;
};

TEST(StringTest, Compare) {
  // Bytes compare as signed values: 0xE9 is -23 and sorts before 'A' at 65, and 0x80 is -128 and
  // sorts before 'a'. When one text begins the other, the shorter is less.
  const CompareCase cases[] = {CompareCase{"abc", "abd", 0, VOKOrder::Less},
                               CompareCase{"ab", "abc", 0, VOKOrder::Less},
                               CompareCase{"abc", "ab", 0, VOKOrder::Greater},
                               CompareCase{"", "", 0, VOKOrder::Equal},
                               CompareCase{"ABC", "abc", 0, VOKOrder::Less},
                               CompareCase{"ABC", "abc", kI, VOKOrder::Equal},
                               CompareCase{"\xE9", "A", 0, VOKOrder::Less},
                               CompareCase{"a", "\x80", 0, VOKOrder::Greater}};
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(VOKString(c.a).Compare(c.b, c.flags), c.order);
    EXPECT_EQ(VOKString(c.a).Compare(VOKString(c.b), c.flags), c.order);
  }
}

TEST(StringTest, OrderCodesReadAsTextInMemory) {
  const VOKOrder orders[] = {VOKOrder::Less, VOKOrder::Equal, VOKOrder::Greater};
  const char* names[] = {"Less", "Equ ", "Grtr"};
  // Comparing raw memory makes the byte order of the codes part of the check. Four bytes are read,
  // so the names' terminators stay out, and "Equ " needs its space to fill the code.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&orders[i], names[i], 4), 0) << names[i];
}

TEST(StringTest, StartsAndEndsWith) {
  const VOKString s("Content-Type");
  EXPECT_TRUE(s.StartsWith("Content"));
  EXPECT_FALSE(s.StartsWith("content"));
  EXPECT_TRUE(s.StartsWith("content", kI));
  // An empty text counts as neither a prefix nor a suffix here, unlike in the standard library,
  // while the whole string counts as its own suffix.
  EXPECT_FALSE(s.StartsWith(""));
  EXPECT_FALSE(s.StartsWith("Content-Type!"));
  EXPECT_TRUE(s.EndsWith(VOKString("TYPE"), kI));
  EXPECT_FALSE(s.EndsWith("", 0, 0));
  EXPECT_TRUE(s.EndsWith("Content-Type"));
}

TEST(StringTest, CaseChangesOnlyAsciiLetters) {
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  VOKString s(high.c_str(), static_cast<std::uint32_t>(high.size()));
  s.ToUpper();
  EXPECT_EQ(S(s), high);
  s.ToLower();
  EXPECT_EQ(S(s), high);
  // The characters '@', '[', '`' and '{' sit directly beside the two letter ranges in ASCII, so a
  // range test that is off by one would change one of them.
  VOKString mixed("aZ@[`{9");
  // Starting at 1 leaves out the 'a', and nothing behind it is a lower-case letter.
  mixed.ToUpper(1);
  EXPECT_EQ(S(mixed), "aZ@[`{9");
  mixed.ToUpper(0, 1);
  EXPECT_EQ(S(mixed), "AZ@[`{9");
  mixed.ToLower();
  EXPECT_EQ(S(mixed), "az@[`{9");
  EXPECT_EQ(VOKUpperCaseTable['q'], 'Q');
  EXPECT_EQ(VOKLowerCaseTable['Q'], 'q');
  EXPECT_EQ(VOKLowerCaseTable[0xC9], 0xC9);
}

TEST(StringTest, TrimAndDrop) {
  VOKString s("   ");
  EXPECT_EQ(s.TrimTrailing(" \t\r\n"), 3u);
  EXPECT_EQ(S(s), "");
  s = "xxxabcxx";
  // The limit of 2 leaves one of the three leading letters in place.
  EXPECT_EQ(s.TrimLeading('x', 2), 2u);
  EXPECT_EQ(s.TrimTrailing('x'), 2u);
  EXPECT_EQ(S(s), "xabc");
  s = "\t\r\n a b \n";
  // Tab, return, line feed and space make 4. The blank between a and b stays, because trimming
  // stops at the first byte outside the set.
  EXPECT_EQ(s.TrimLeading(" \t\r\n"), 4u);
  EXPECT_EQ(s.TrimTrailing(" \t\r\n"), 2u);
  EXPECT_EQ(S(s), "a b");
  // A NUL byte is not in any set.
  VOKString nul("\0a", 2);
  EXPECT_EQ(nul.TrimLeading(" "), 0u);
  // Dropping more than the string holds empties it and returns the 3 bytes really dropped.
  EXPECT_EQ(s.DropLast(10), 3u);
  EXPECT_EQ(S(s), "");
}

TEST(StringTest, ReverseAndConcatenate) {
  VOKString s("abc");
  const VOKString shared(s);
  // Reversing works on a block that another string shares, so it must take a private copy first.
  s.Reverse();
  EXPECT_EQ(S(s), "cba");
  EXPECT_EQ(S(shared), "abc");
  EXPECT_EQ(S(shared + s + "!"), "abccba!");
  EXPECT_EQ(S("<" + shared), "<abc");
  EXPECT_TRUE(VOKString("abc") == shared);
  EXPECT_TRUE(VOKString("abb") < shared);
}

TEST(StringTest, LockBuffer) {
  VOKString s("shared");
  const VOKString other(s);
  char* p = s.LockBuffer(10);
  ASSERT_NE(p, nullptr);
  // A second lock is refused with null while the first is open.
  EXPECT_EQ(s.LockBuffer(4), nullptr);
  std::memcpy(p, "new\0tail", 8);
  // Without a length, unlocking measures the text up to the first NUL, so "tail" is cut off.
  s.UnlockBuffer();
  EXPECT_EQ(S(s), "new");
  EXPECT_EQ(S(other), "shared");
  p = s.LockBuffer(8);
  std::memcpy(p, "12345678", 8);
  // The eight bytes written hold no NUL, so the length must be given; unlocking then puts the
  // terminator at position 5.
  s.UnlockBuffer(5);
  EXPECT_EQ(S(s), "12345");
  EXPECT_EQ(s.At(5), '\0');
  s.UnlockBuffer(1);  // not locked: nothing happens
  EXPECT_EQ(s.Length(), 5u);
}

TEST(StringTest, ReserveAndToBuffer) {
  VOKString s("abc");
  s.Reserve(100);
  // Reserve counts characters, so the terminator comes on top of the 100.
  EXPECT_GE(s.Capacity(), 101u);
  EXPECT_EQ(S(s), "abc");
  VOKBuffer out;
  s.ToBuffer(out);
  // The buffer receives the content without its terminator.
  EXPECT_EQ(out.Size(), 3u);
  EXPECT_EQ(std::memcmp(out.Data(), "abc", 3), 0);
}

}  // namespace
