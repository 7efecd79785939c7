// Tests of the module through its exported entry point alone: initialisation, the card-number
// tag, the region preferences page and its save, and a failure that ends in an exception.
#include "core/entry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/settings.h"
#include "support/test_host.h"

namespace {

using vok_test::HostCall;
using vok_test::TestHost;

// Drives the module through ProcessVOKRequest against a test host. Each test sets what the host
// will answer (tag name, parameters, preferences, posted arguments), runs one or more requests,
// and then checks the returned code, the page and the recorded calls. GoogleTest builds a new
// fixture for each test, so nothing held in host_ passes from one test to the next; within a test,
// ClearRecord separates the record of one request from that of the one before.
class EntryTest : public testing::Test {
 protected:
  VOKCode Run(VOKCode request) { return host_.Run(ProcessVOKRequest, request); }
  TestHost host_;
};

TEST_F(EntryTest, InitializeRegistersTheEightItemsInOrder) {
  ASSERT_EQ(Run(kVOKRequestInitialize), VOKCode{kVOKOk});
  std::vector<HostCall> registrations;
  for (const HostCall& call : host_.calls()) {
    // Log lines are left out of the comparison; a call with any other selector stays in the list
    // and would upset the count or the order checked below.
    if (call.selector != kVOKWriteLogText) registrations.push_back(call);
  }
  // The environment can replace the tracker address, so the expectation reads the same variable
  // and takes the default when it is unset or empty.
  const char* tracker = std::getenv(kVersionTrackerVariable);
  const std::pair<VOKCode, std::string> expected[] = {
      {kVOKRegisterModuleName, "Quorvane Module"},
      {kVOKRegisterModuleVersion, "2.1.3"},
      {kVOKRegisterModuleVendor, "Tarnwick Software, Inc."},
      {kVOKRegisterVersionTracker,
       tracker != nullptr && *tracker ? tracker : kDefaultVersionTrackerAddress},
      {kVOKRegisterTag, "vokBannerAd"},
      {kVOKRegisterTag, "vokCreditBank"},
      {kVOKRegisterTag, "vokCreditCard"},
      {kVOKRegisterAction, "BannerAd"},
  };
  // Fatal on a mismatch, because the loop below indexes expected by the number of registrations.
  ASSERT_EQ(registrations.size(), std::size(expected));
  for (size_t i = 0; i < registrations.size(); ++i) {
    EXPECT_EQ(TestHost::CodeName(registrations[i].selector), TestHost::CodeName(expected[i].first));
    EXPECT_EQ(registrations[i].Text(0), expected[i].second);
    if (registrations[i].selector == kVOKRegisterTag) {
      EXPECT_EQ(registrations[i].numbers, std::vector<uint32_t>{32});
    }
  }
  EXPECT_TRUE(host_.protocol_errors().empty());
}

// The first number satisfies the usual check-digit rule and the second, ending in 2, does not;
// spaces and hyphens do not matter. An empty number is still a given parameter and answers "No",
// unlike the absent one in the next test.
TEST_F(EntryTest, CardNumberTagAnswersYesOrNo) {
  const std::pair<const char*, const char*> cases[] = {
      {"4111 1111 1111 1111", "Yes"}, {"4111-1111-1111-1112", "No"}, {"", "No"}};
  for (const auto& [number, answer] : cases) {
    host_.ClearRecord();
    host_.tag_name = "vokCreditCard";
    host_.tag_parameters["cardNumber"] = number;
    EXPECT_EQ(Run(kVOKRequestTag), VOKCode{kVOKOk});
    EXPECT_EQ(host_.page(), answer);
    EXPECT_EQ(host_.CallsOf(kVOKWritePageText).size(), 1u);
  }
}

TEST_F(EntryTest, CardNumberTagReportsAMissingNumberAndWritesNothing) {
  // The capitals show that the report quotes the tag name as the host gave it, not as it was
  // registered, with the markup characters escaped.
  host_.tag_name = "VOKCREDITCARD";
  EXPECT_EQ(Run(kVOKRequestTag), VOKCode{kVOKResultMissingParameter});
  EXPECT_TRUE(host_.CallsOf(kVOKWritePageText).empty());
  ASSERT_EQ(host_.reports().size(), 1u);
  EXPECT_EQ(host_.reports()[0].first,
            "An &lt;VOKCREDITCARD&gt; tag was found but it is missing its &quot;cardNumber&quot; "
            "parameter.");
  EXPECT_EQ(host_.reports()[0].second,
            "Check the &lt;VOKCREDITCARD&gt; tag to see if the &quot;cardNumber&quot; parameter "
            "is missing or misspelled.");
}

TEST_F(EntryTest, SwitchedOffCardNumberTagWritesNothing) {
  host_.tag_name = "vokCreditCard";
  host_.tag_parameters["cardNumber"] = "4111111111111111";
  host_.preferences["vokCreditCard"] = "no";
  EXPECT_EQ(Run(kVOKRequestTag), VOKCode{kVOKOk});
  // The list is exact: once the preference says "no", the request ends without even asking for
  // cardNumber.
  EXPECT_EQ(host_.Selectors(), (std::vector<VOKCode>{kVOKGetTagName, kVOKGetPreference}));
}

TEST_F(EntryTest, BannerAdTagInCapitalsRunsItsHandlerUnlessSwitchedOff) {
  host_.tag_name = "VOKBANNERAD";
  // With the connection refused the handler gets no further than its first database step, which is
  // enough to show that dispatch reached it. The result of this run is therefore not checked.
  host_.QueueDatabaseResult(kVOKDbOpenConnection, kVOKHostRefused);
  Run(kVOKRequestTag);
  EXPECT_EQ(host_.CallsOf(kVOKDbOpenConnection, true).size(), 1u);  // the handler ran

  host_.ClearRecord();
  host_.preferences["VOKBANNERAD"] = "no";
  EXPECT_EQ(Run(kVOKRequestTag), VOKCode{kVOKOk});
  EXPECT_EQ(host_.Selectors(), (std::vector<VOKCode>{kVOKGetTagName, kVOKGetPreference}));
  EXPECT_TRUE(host_.CallsOf(kVOKDbOpenConnection, true).empty());
}

std::string Box(const char* name, bool checked) {
  return std::string("<input type=\"checkbox\" name=\"") + name + "\" value=\"yes\"" +
         (checked ? " CHECKED" : "") + ">" + name;
}

// The page is spelled out in full, so that a changed space, attribute order or line break fails
// the comparison. The flags follow the order of the boxes.
std::string ExpectedPage(bool bannerAd, bool creditBank, bool creditCard) {
  return "<table width=\"100%\" border=\"2\" cellspacing=\"1\" cellpadding=\"4\" align=\"center\">"
         "\r\n<tr>\r\n<td>"
         "\r\n<table width=\"95%\" border=\"0\" cellspacing=\"0\" cellpadding=\"1\" "
         "align=\"center\">"
         "\r\n<tr><td colspan=\"3\">Deselect any VOK tags that should be disabled for this "
         "region.<br><br></td></tr>"
         "\r\n<tr><td width=\"33%\">" +
         Box("vokBannerAd", bannerAd) + "</td><td width=\"33%\">" +
         Box("vokCreditBank", creditBank) + "</td><td width=\"33%\">" +
         Box("vokCreditCard", creditCard) +
         "</td></tr>"
         "\r\n</table>"
         "\r\n</td>\r\n</tr>"
         "\r\n</table>";
}

TEST_F(EntryTest, PreferencesPageMatchesByteForByte) {
  // No preference has been set yet, and all three boxes are expected checked: a tag without a
  // stored preference is on.
  ASSERT_EQ(Run(kVOKRequestGetPreferences), VOKCode{kVOKOk});
  EXPECT_EQ(host_.page(), ExpectedPage(true, true, true));

  // Only exactly "yes" checks a box; a capitalised YES shows unchecked.
  host_.ClearRecord();
  host_.preferences = {{"vokBannerAd", "no"}, {"vokCreditBank", "YES"}, {"vokCreditCard", "yes"}};
  ASSERT_EQ(Run(kVOKRequestGetPreferences), VOKCode{kVOKOk});
  EXPECT_EQ(host_.page(), ExpectedPage(false, false, true));
  EXPECT_EQ(host_.CallsOf(kVOKWritePageText).size(), 1u);
}

// A browser leaves unchecked boxes out of a form post, so a missing argument means off. A checked
// box removes the stored preference instead of saving "yes", which brings the tag back to its
// default of on.
TEST_F(EntryTest, SavingThePageStoresNoForUncheckedBoxesAndRemovesTheChecked) {
  host_.preferences = {{"vokCreditCard", "no"}, {"vokBannerAd", "no"}};
  host_.arguments = {{"vokCreditCard", "yes"}};
  ASSERT_EQ(Run(kVOKRequestSavePreferences), VOKCode{kVOKOk});
  // Saves and removals go into one list in call order, so the comparison also fixes the order in
  // which the tags are handled.
  std::vector<std::pair<std::string, std::string>> writes;
  for (const HostCall& call : host_.calls()) {
    if (call.selector == kVOKSavePreference)
      writes.emplace_back("save " + call.Text(0), call.Text(1));
    if (call.selector == kVOKRemovePreference) writes.emplace_back("remove " + call.Text(0), "");
  }
  EXPECT_EQ(
      writes,
      (std::vector<std::pair<std::string, std::string>>{
          {"save vokBannerAd", "no"}, {"save vokCreditBank", "no"}, {"remove vokCreditCard", ""}}));
  EXPECT_TRUE(host_.CallsOf(kVOKWritePageText).empty());

  // A box posted as "No" counts as checked; only "no" or nothing switches a tag off.
  host_.arguments = {{"vokBannerAd", "No"}, {"vokCreditBank", "no"}, {"vokCreditCard", ""}};
  ASSERT_EQ(Run(kVOKRequestSavePreferences), VOKCode{kVOKOk});
  // This save starts from what the first one left, "no" for vokBannerAd and vokCreditBank. "No"
  // removes the former, "no" keeps the latter, and the empty value stores "no" for vokCreditCard.
  EXPECT_EQ(host_.preferences,
            (std::map<std::string, std::string>{{"vokCreditBank", "no"}, {"vokCreditCard", "no"}}));
}

TEST_F(EntryTest, OutOfMemoryEndsTheRequestWithTheFailureCodeAndOneLogLine) {
  ASSERT_EQ(Run(kVOKRequestInitialize), VOKCode{kVOKOk});
  // Drops what initialisation recorded, so that the single log line expected below can only come
  // from the failing request.
  host_.ClearRecord();
  host_.tag_name = "vokCreditCard";
  host_.tag_parameters["cardNumber"] = "4111111111111111";
  vok_test::CountingAllocator::FailAfter(1);
  VOKCode result = Run(kVOKRequestTag);
  // The failure is set on the allocator class, not on host_, so it is switched off before an
  // assertion can leave the test with it still in force.
  vok_test::CountingAllocator::FailAfter(-1);
  EXPECT_EQ(result, VOKCode{kVOKResultInternalError});
  ASSERT_EQ(host_.log_lines().size(), 1u);
  EXPECT_EQ(host_.log_lines()[0], "Quorvane Module: an internal error ended the request VTag.");
  EXPECT_TRUE(host_.CallsOf(kVOKWritePageText).empty());
}

TEST_F(EntryTest, RequestsReturnEveryHostBlockTheyTake) {
  ASSERT_EQ(Run(kVOKRequestInitialize), VOKCode{kVOKOk});
  // The baseline is taken after initialisation, so blocks that the module keeps from then on do
  // not count as leaks of the later requests.
  const int64_t before = vok_test::CountingAllocator::outstanding();
  host_.tag_name = "vokCreditCard";
  host_.tag_parameters["cardNumber"] = "4111111111111111";
  ASSERT_EQ(Run(kVOKRequestTag), VOKCode{kVOKOk});
  ASSERT_EQ(Run(kVOKRequestGetPreferences), VOKCode{kVOKOk});
  // Without any counted allocation, the balance checked next would hold trivially.
  EXPECT_GT(vok_test::CountingAllocator::allocations(), 0u);
  EXPECT_EQ(vok_test::CountingAllocator::outstanding(), before);
}

}  // namespace
