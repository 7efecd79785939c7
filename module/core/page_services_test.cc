// Tests of the page services: output, reports, tag parameters, arguments, status.
#include "core/page_services.h"

#include <gtest/gtest.h>

#include <string>

#include "core/vocabulary.h"
#include "support/test_host.h"

namespace {

using vok_test::TestHost;

// Runs the page services against a TestHost that stands in for the host. A test first sets what
// the host holds, such as tag parameters, arguments or CGI variables, or makes it refuse an
// operation. It then calls the services with the host's context and checks the out values, the
// results and often the calls the host recorded. The fixture gives each test a new host, so
// neither stored values nor records carry over; the parameterised number test has its own fixture
// and builds its host itself.
class PageServicesTest : public testing::Test {
 protected:
  VOKContext* context() { return host_.context(); }
  TestHost host_;
};

TEST_F(PageServicesTest, EmptyPageTextMakesNoCallAndOtherTextsPassTheirLength) {
  EXPECT_TRUE(WritePageText(context(), ""));
  EXPECT_TRUE(host_.calls().empty());
  EXPECT_TRUE(WritePageText(context(), "<b>Yes</b>"));
  // One call in the record, not two, shows that the empty text above never reached the host.
  ASSERT_EQ(host_.calls().size(), 1u);
  EXPECT_EQ(host_.calls()[0].text_counts, std::vector<uint32_t>{10});
  EXPECT_EQ(host_.page(), "<b>Yes</b>");
  // From here the host refuses page text, which must come back as false.
  host_.Refuse(kVOKWritePageText);
  EXPECT_FALSE(WritePageText(context(), "x"));
}

TEST_F(PageServicesTest, LogAndReportPassCountsWithTheNul) {
  EXPECT_TRUE(WriteLogText(context(), "line"));
  EXPECT_TRUE(ReportError(context(), "", "advice"));
  ASSERT_EQ(host_.calls().size(), 2u);
  // Four letters and the NUL make 5.
  EXPECT_EQ(host_.calls()[0].text_counts, std::vector<uint32_t>{5});
  EXPECT_EQ(host_.calls()[0].numbers, std::vector<uint32_t>{kVOKLogError});
  // The empty title counts 1 for its NUL, and "advice" counts 6 + 1 = 7.
  EXPECT_EQ(host_.calls()[1].text_counts, (std::vector<uint32_t>{1, 7}));
  EXPECT_EQ(host_.log_lines(), std::vector<std::string>{"line"});
  EXPECT_TRUE(host_.protocol_errors().empty());
}

// One reply and what both number overloads must make of it. When supplied is true the two values
// are the same 32 bits; when it is false they are the two different defaults.
struct NumberCase {
  const char* reply;  // null: the parameter is absent
  uint32_t unsignedValue;
  int32_t signedValue;
  bool supplied;
};

class NumberParameterTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberParameterTest, ReadsTheReplyAsADecimalInteger) {
  const NumberCase& c = GetParam();
  TestHost host;
  if (c.reply != nullptr) host.tag_parameters["displayLimit"] = c.reply;
  const VOKHashedName& name = vocabulary::credit_bank::kDisplayLimit;
  uint32_t u = 0;
  int32_t s = 0;
  // The defaults 77 and -77 differ from each other and from the value of every supplied row, so a
  // default used by mistake would show.
  EXPECT_EQ(GetTagParameter(host.context(), name, u, 77u), c.supplied);
  EXPECT_EQ(GetTagParameter(host.context(), name, s, -77), c.supplied);
  EXPECT_EQ(u, c.unsignedValue);
  EXPECT_EQ(s, c.signedValue);
  // One call for each overload, so these short replies fit at the first attempt.
  ASSERT_EQ(host.calls().size(), 2u);
  EXPECT_EQ(host.calls()[0].Text(0), "displayLimit");
  EXPECT_EQ(host.calls()[0].numbers, std::vector<uint32_t>{0});  // the option word
}

// In " 1,024 " the outer blanks and the comma are skipped, which leaves 1024. "12abc" stops at the
// a and gives 12, and "abc" has no digits but is still supplied, so it gives 0 and not the
// default.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberParameterTest,
    testing::Values(NumberCase{" 1,024 ", 1024, 1024, true}, NumberCase{"12abc", 12, 12, true},
                    NumberCase{"abc", 0, 0, true}, NumberCase{"-1", 0xFFFFFFFFu, -1, true},
                    NumberCase{"+7", 7, 7, true}, NumberCase{nullptr, 77, -77, false}));

TEST_F(PageServicesTest, KeywordParameterIgnoresLetterCaseAndDefaultsToACopy) {
  using vocabulary::banner_ad::kRandom;
  using vocabulary::banner_ad::kRotation;
  using vocabulary::banner_ad::kSequential;
  host_.tag_parameters["rotation"] = "Random";
  VOKHashedName value;
  EXPECT_TRUE(GetTagParameter(context(), kRotation, value, kSequential));
  // Equal keys for "Random" and the vocabulary's name show the lower-casing; the next check shows
  // that the text itself keeps its capital.
  EXPECT_EQ(value.Key(), kRandom.Key());
  EXPECT_STREQ(value.Text().Text(), "Random");
  // With the parameter gone, value still holds the keyword "Random", so the checks below prove
  // that the default replaces it.
  host_.tag_parameters.clear();
  EXPECT_FALSE(GetTagParameter(context(), kRotation, value, kSequential));
  EXPECT_EQ(value.Key(), kSequential.Key());
  EXPECT_STREQ(value.Text().Text(), "sequential");
}

TEST_F(PageServicesTest, MissingRequiredParameterIsReportedWithTheTagNameAsReported) {
  host_.tag_name = "VOKCREDITBANK";
  // Starts non-empty so that the check for "" proves the out value is overwritten on failure.
  VOKString text = "stale";
  EXPECT_FALSE(RequireTagParameter(context(), vocabulary::credit_bank::kUsername, text));
  EXPECT_STREQ(text.Text(), "");
  ASSERT_EQ(host_.reports().size(), 1u);
  EXPECT_EQ(host_.reports()[0].first,
            "An &lt;VOKCREDITBANK&gt; tag was found but it is missing its &quot;username&quot; "
            "parameter.");
  EXPECT_EQ(host_.reports()[0].second,
            "Check the &lt;VOKCREDITBANK&gt; tag to see if the &quot;username&quot; parameter is "
            "missing or misspelled.");
  EXPECT_EQ(host_.CallsOf(kVOKGetTagName).size(), 2u);  // fetched once for each text

  // Both outs start with something other than their empty value, for the same reason as "stale"
  // above.
  uint32_t number = 5;
  VOKHashedName keyword("x", 1);
  EXPECT_FALSE(RequireTagParameter(context(), vocabulary::credit_bank::kAmount, number));
  EXPECT_FALSE(RequireTagParameter(context(), vocabulary::credit_bank::kMode, keyword));
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(keyword.Key(), VOKHashedName().Key());
  // One report from the username lookup and one from each of the two calls above.
  EXPECT_EQ(host_.reports().size(), 3u);

  // A parameter that is present but empty satisfies the requirement: the call returns true and the
  // report count stays at 3.
  host_.tag_parameters["username"] = "";
  EXPECT_TRUE(RequireTagParameter(context(), vocabulary::credit_bank::kUsername, text));
  EXPECT_EQ(host_.reports().size(), 3u);
}

TEST_F(PageServicesTest, ArgumentsAreFoundByOccurrenceAndPosition) {
  // "other" stands between the two equal names, so an index that counted positions instead of
  // occurrences would give "b" for index 1 and not "c".
  host_.arguments = {{"vokBannerAd_Not", "a"}, {"other", "b"}, {"vokBannerAd_Not", "c"}};
  VOKString value;
  EXPECT_TRUE(GetFormArgument(context(), "vokBannerAd_Not", 1, value, "d"));
  EXPECT_STREQ(value.Text(), "c");
  EXPECT_FALSE(GetFormArgument(context(), "vokBannerAd_Not", 2, value, "d"));
  EXPECT_STREQ(value.Text(), "d");
  EXPECT_TRUE(GetPostArgument(context(), "other", 0, value, "d"));
  EXPECT_STREQ(value.Text(), "b");
  EXPECT_EQ(host_.CallsOf(kVOKGetPostArgument)[0].numbers, std::vector<uint32_t>{0});

  VOKString name = "n", argument = "v";
  EXPECT_TRUE(GetArgumentAt(context(), 1, name, argument));
  EXPECT_STREQ(name.Text(), "other");
  EXPECT_STREQ(argument.Text(), "b");
  // The list has three entries at positions 0 to 2, so 3 is the first position past its end.
  EXPECT_FALSE(GetArgumentAt(context(), 3, name, argument));
  EXPECT_STREQ(name.Text(), "other");  // unchanged on failure
  EXPECT_STREQ(argument.Text(), "b");
}

TEST_F(PageServicesTest, CgiVariableAndFileFolderAreEmptyOnFailure) {
  host_.cgi_variables["SCRIPT_NAME"] = "/admin/ads.html";
  EXPECT_STREQ(GetCgiVariable(context(), "SCRIPT_NAME").Text(), "/admin/ads.html");
  EXPECT_STREQ(GetCgiVariable(context(), "REMOTE_USER").Text(), "");
  // file_folder has not been set yet, so this is the failing case; the same call succeeds once it
  // is set below.
  EXPECT_STREQ(GetFileFolder(context()).Text(), "");
  host_.file_folder = "/srv/files/";
  EXPECT_STREQ(GetFileFolder(context()).Text(), "/srv/files/");
}

TEST_F(PageServicesTest, StatusIsSentAsTextAndUnsupportedCodesAs200) {
  // 500 and 0 are not among the supported codes and must go out as "200", with the call still
  // returning true.
  const std::pair<uint16_t, const char*> cases[] = {{200, "200"}, {302, "302"}, {401, "401"},
                                                    {404, "404"}, {500, "200"}, {0, "200"}};
  for (const auto& [status, text] : cases) {
    // Clears the calls of the previous case, so that calls()[0] belongs to this one.
    host_.ClearRecord();
    EXPECT_TRUE(SetResponseStatus(context(), status, "Found"));
    ASSERT_EQ(host_.calls().size(), 1u);
    // The text reads as the three digits alone, although the count sent with it covers the whole
    // zero-filled array.
    EXPECT_EQ(host_.calls()[0].Text(0), text);
    EXPECT_EQ(host_.calls()[0].Text(1), "Found");
    EXPECT_TRUE(host_.protocol_errors().empty());
  }
  EXPECT_TRUE(RedirectTo(context(), "http://example.com/"));
  EXPECT_EQ(host_.CallsOf(kVOKRedirectTo)[0].Text(0), "http://example.com/");
}

}  // namespace
