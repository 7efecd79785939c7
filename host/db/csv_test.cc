// CSV writing and strict reading.
#include "db/csv.h"

#include <gtest/gtest.h>

namespace vokhost::db {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Covers each character that forces quoting, an empty field, and control and high bytes, which
// stay unquoted.
TEST(CsvTest, WritesAndReadsBackEveryByte) {
  std::vector<std::string> fields = {"plain",        "a,b", "say \"hi\"",
                                     "two\r\nlines", "",    std::string("\xe9\x01\xff", 3)};
  std::string out;
  AppendCsvRecord(fields, &out);
  EXPECT_EQ(out, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",,\xe9\x01\xff\r\n");
  Records records;
  CsvError error;
  ASSERT_TRUE(ParseCsv(out, &records, &error)) << error.message;
  // The braces make a list of one record, so the CRLF inside the quoted field must not have split
  // it.
  EXPECT_EQ(records, Records{fields});
}

// Mixes both line ends in one file; the last record ends with the data.
TEST(CsvTest, AcceptsLfEndsAndAMissingLastEnd) {
  Records records;
  CsvError error;
  ASSERT_TRUE(ParseCsv("a,b\n1,2\r\n3,4", &records, &error));
  EXPECT_EQ(records, (Records{{"a", "b"}, {"1", "2"}, {"3", "4"}}));
}

TEST(CsvTest, RefusesMalformedFilesWithTheLine) {
  struct Case {
    std::string_view data;
    size_t line;
  };
  // The NUL case gives its length, 8, because a view made from the bare literal would stop at the
  // NUL and leave "a,b\n1,", which is well-formed.
  const Case cases[] = {
      {"a,b\n1,2,3\n", 2},                      // ragged
      {"a,b\n1\n", 2},                          // ragged
      {"a,b\n\"1,2\n", 2},                      // quote not closed
      {"a,b\n\"1\"x,2\n", 2},                   // text after a closing quote
      {"a,b\n1\"2,3\n", 2},                     // quote inside an unquoted field
      {"a,b\r1,2\n", 1},                        // lone CR
      {std::string_view("a,b\n1,\0\n", 8), 2},  // NUL
  };
  for (const Case& c : cases) {
    Records records;
    CsvError error;
    EXPECT_FALSE(ParseCsv(c.data, &records, &error)) << c.data;
    EXPECT_EQ(error.line, c.line) << c.data << ": " << error.message;
  }
}

// Both high bytes grow to two, E9 to C3 A9 and FF to C3 BF, while the Latin-1 export gets no mark.
TEST(CsvTest, ExportsUtf8WithAByteOrderMark) {
  EXPECT_EQ(EncodeCsvFile("Caf\xe9,\xff\r\n", CsvEncoding::kUtf8),
            "\xEF\xBB\xBF"
            "Caf\xC3\xA9,\xC3\xBF\r\n");
  EXPECT_EQ(EncodeCsvFile("Caf\xe9\r\n", CsvEncoding::kLatin1), "Caf\xe9\r\n");
}

TEST(CsvTest, DetectsTheEncodingOfAnImportFile) {
  struct Case {
    std::string data;
    bool accepted;
    CsvEncoding encoding;
    std::string after;  // the data once the byte-order mark is gone
  };
  // ED A0 80 decodes to 0xD800, a surrogate, so like the overlong C0 AF it makes the file Latin-1
  // rather than an error. The same kind of fallback is refused once a mark has promised UTF-8.
  const Case cases[] = {
      {"Group\r\nCaf\xC3\xA9\r\n", true, CsvEncoding::kUtf8, "Group\r\nCaf\xC3\xA9\r\n"},
      {"\xEF\xBB\xBFGroup\r\nx\r\n", true, CsvEncoding::kUtf8, "Group\r\nx\r\n"},
      {"Group\r\nCaf\xe9\r\n", true, CsvEncoding::kLatin1, "Group\r\nCaf\xe9\r\n"},
      {"Group\r\n\xC0\xAF\r\n", true, CsvEncoding::kLatin1, "Group\r\n\xC0\xAF\r\n"},  // overlong
      {"Group\r\n\xED\xA0\x80\r\n", true, CsvEncoding::kLatin1, "Group\r\n\xED\xA0\x80\r\n"},
      {"\xEF\xBB\xBFGroup\r\nCaf\xe9\r\n", false, CsvEncoding::kLatin1, "Group\r\nCaf\xe9\r\n"},
  };
  for (const Case& c : cases) {
    // Detection edits the text in place, so each case works on a copy.
    std::string data = c.data;
    CsvEncoding encoding = CsvEncoding::kLatin1;
    EXPECT_EQ(DetectCsvEncoding(&data, &encoding), c.accepted) << c.data;
    EXPECT_EQ(encoding, c.encoding) << c.data;
    // Compared for the refused case too, where the mark is gone all the same.
    EXPECT_EQ(data, c.after);
  }
}

TEST(CsvTest, ConvertsUtf8FieldsToLatin1OrNamesTheCharacter) {
  std::string latin1;
  char32_t refused = 0;
  ASSERT_TRUE(Utf8FieldToLatin1("Caf\xC3\xA9 \xC3\xBF", &latin1, &refused));
  EXPECT_EQ(latin1, "Caf\xe9 \xff");
  // E2 82 AC decodes to 0x20AC, above 0xFF, so the conversion stops there and reports that code
  // point.
  EXPECT_FALSE(Utf8FieldToLatin1("5 \xE2\x82\xAC", &latin1, &refused));
  EXPECT_EQ(refused, U'\u20AC');
}

}  // namespace
}  // namespace vokhost::db
