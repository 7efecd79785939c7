// Tests of query-string and form-body parsing.
#include "http/request_args.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

// Checks the parsers on small literal inputs, mostly by flattening the parsed list into one
// string, so that a single comparison covers names, values and order. The multipart cases spell
// out each CRLF because the parser depends on them. Failure cases also check that the caller's
// list is left alone, and the budget cases run both body types through ParseBody.
std::string Flat(const Arguments& args) {
  std::string out;
  for (const Argument& a : args) out += a.name + "=" + a.value + ";";
  return out;
}

// The expected text with NUL bytes needs an explicit length, 5 for n, NUL, '=', NUL and ';',
// because a plain literal would end at the first NUL. An empty name is kept, as "=v;" shows, while
// an empty value is not.
TEST(RequestArgsTest, UrlEncoded) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a=1&b=2", "a=1;b=2;"},
      {"a=x+y%20z&a=2", "a=x y z;a=2;"},
      {"empty=&novalue&=v&c=3", "=v;c=3;"},  // empty values do not count as given
      {"p=%zz%4", "p=%zz%4;"},               // broken escapes stay as written
      {"n%00=%00", std::string("n\0=\0;", 5)},
      {"", ""},
      {"&&&", ""},
  };
  for (const Case& c : cases) {
    Arguments args;
    ParseUrlEncoded(c.in, &args);
    EXPECT_EQ(Flat(args), c.out) << c.in;
  }
}

// Of four parts two remain: the upload is dropped for its file name and "blank" for its empty
// value. The CRLF between "two" and "lines" belongs to the value, since no delimiter follows it.
TEST(RequestArgsTest, MultipartFieldsInOrderWithoutFiles) {
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"first\"\r\n\r\none\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nfile data\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"blank\"\r\n\r\n\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"second\"\r\n\r\ntwo\r\nlines\r\n"
      "--XyZ--\r\n";
  Arguments args;
  ASSERT_EQ(ParseBody("multipart/form-data; boundary=XyZ", body, &args), BodyParse::kOk);
  EXPECT_EQ(Flat(args), "first=one;second=two\r\nlines;");
}

TEST(RequestArgsTest, MultipartFilesKeepTheirNameAndEveryByte) {
  // The delimiter text inside the data follows a 0xff byte and not a CRLF, so it must not end the
  // part. The length 14 keeps the NUL and what comes after it.
  std::string data("a,b\r\n\0\xff--XyZ\r\n", 14);
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"first\"\r\n\r\none\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"ads \\\"1\\\".csv\"\r\n"
      "Content-Type: text/csv\r\n\r\n" +
      data +
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n\r\n\r\n"
      "--XyZ--\r\n";
  std::vector<UploadedFile> files;
  ASSERT_TRUE(ParseMultipartFiles(body, "XyZ", &files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].field, "upload");
  EXPECT_EQ(files[0].file_name, "ads \"1\".csv");
  EXPECT_EQ(files[0].data, data);
  // An empty file name still makes the part a file, and a file without data is kept, unlike a
  // field without a value.
  EXPECT_EQ(files[1].file_name, "");
  EXPECT_EQ(files[1].data, "");
  // The failed call must leave the two files from the first parse in place.
  EXPECT_FALSE(ParseMultipartFiles("--XyZ\r\nno end", "XyZ", &files));
  EXPECT_EQ(files.size(), 2u);
}

TEST(RequestArgsTest, BrokenMultipartIsRefused) {
  // In order: no delimiter, no closing delimiter, a header line without a colon, a part without a
  // name, and a name whose quote is still open at the end of its line.
  const char* bodies[] = {
      "no delimiter at all",
      "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated",
      "--B\r\nno colon here\r\n\r\nx\r\n--B--",
      "--B\r\nContent-Disposition: form-data\r\n\r\nno name\r\n--B--",
      "--B\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--B--",
  };
  for (const char* body : bodies) {
    // The argument put in beforehand shows that a refused body neither adds to the list nor clears
    // it.
    Arguments args{{"kept", "1"}};
    EXPECT_EQ(ParseBody("multipart/form-data; boundary=B", body, &args), BodyParse::kMalformed)
        << body;
    EXPECT_EQ(args.size(), 1u);
  }
  Arguments args;
  // The type is known but the boundary is missing, so this is kMalformed and not kUnsupported.
  EXPECT_EQ(ParseBody("multipart/form-data", "x", &args), BodyParse::kMalformed);
  EXPECT_EQ(ParseBody("text/plain", "a=1", &args), BodyParse::kUnsupported);
  EXPECT_TRUE(args.empty());
}

TEST(RequestArgsTest, ArgumentsStopAtTheirBudget) {
  const std::string multipart =
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--b--";
  struct Case {
    const char* type;
    std::string body;
    ArgumentBudget budget;
    BodyParse result;
  };
  // This comes to 64 + 2 = 66 bytes, so two arguments need 132. With 131, the first leaves 65 and
  // the second is refused.
  const size_t each = ArgumentBudget::kArgumentOverhead + 2;  // one-byte name and value
  const Case cases[] = {
      {"application/x-www-form-urlencoded", "a=1&b=2", {2, 2 * each}, BodyParse::kOk},
      {"application/x-www-form-urlencoded", "a=1&b=2", {1, 2 * each}, BodyParse::kTooLarge},
      {"application/x-www-form-urlencoded", "a=1&b=2", {2, 2 * each - 1}, BodyParse::kTooLarge},
      // Empty values are left out and take nothing.
      {"application/x-www-form-urlencoded", "a=&b=&c=3", {1, each}, BodyParse::kOk},
      {"multipart/form-data; boundary=b", multipart, {2, 2 * each}, BodyParse::kOk},
      {"multipart/form-data; boundary=b", multipart, {1, 2 * each}, BodyParse::kTooLarge},
      {"multipart/form-data; boundary=b", "--b\r\nbroken", {1, each}, BodyParse::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Arguments args;
    // Parsing uses the budget up, so each case works on a copy and the original stays for the
    // comparison below.
    ArgumentBudget budget = c.budget;
    EXPECT_EQ(ParseBody(c.type, c.body, &args, &budget), c.result);
    if (c.result == BodyParse::kOk) {
      // Each argument returned must have lowered the count by exactly one.
      EXPECT_EQ(budget.count, c.budget.count - args.size());
    }
  }
}

TEST(RequestArgsTest, FindArgumentCountsOccurrences) {
  Arguments args{{"a", "1"}, {"b", "2"}, {"a", "3"}};
  ASSERT_NE(FindArgument(args, "a", 1), nullptr);
  EXPECT_EQ(*FindArgument(args, "a", 1), "3");
  EXPECT_EQ(FindArgument(args, "a", 2), nullptr);
  EXPECT_EQ(FindArgument(args, "A", 0), nullptr);  // names compare exactly
}

}  // namespace
}  // namespace vokhost
