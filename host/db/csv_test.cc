// CSV writing and strict reading.
#include "db/csv.h"

#include <gtest/gtest.h>

namespace vokhost::db {
namespace {

using Records = std::vector<std::vector<std::string>>;

TEST(CsvTest, WritesAndReadsBackEveryByte) {
  std::vector<std::string> fields = {"plain",        "a,b", "say \"hi\"",
                                     "two\r\nlines", "",    std::string("\xe9\x01\xff", 3)};
  std::string out;
  AppendCsvRecord(fields, &out);
  EXPECT_EQ(out, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",,\xe9\x01\xff\r\n");
  Records records;
  CsvError error;
  ASSERT_TRUE(ParseCsv(out, &records, &error)) << error.message;
  EXPECT_EQ(records, Records{fields});
}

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

}  // namespace
}  // namespace vokhost::db
