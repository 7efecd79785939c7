// Tests of request dispatch: initialisation, tag and action routing, the preferences requests,
// the codes that make no host call, and the exception boundary.
#include "core/request.h"

#include <gtest/gtest.h>

#include <string>

#include "core/vocabulary.h"
#include "foundation/exception.h"
#include "foundation/object.h"
#include "support/test_host.h"

namespace {

using vok_test::TestHost;

// Which fake handler ran last, and what it answers.
std::string g_ran;
// File-wide rather than members of the fixture, because a VOKRequestHandler is a plain function
// pointer and the fakes have no object to keep state in.
VOKCode g_answer = 0;

// Appends its text before it returns g_answer, so a test can make it fail and still have page text
// to look for.
VOKCode FakeBannerAd(VOKContext*, VOKString& pageText) {
  g_ran = "bannerAd";
  pageText += "<ad>";
  return g_answer;
}
VOKCode FakeCreditBank(VOKContext*, VOKString&) {
  g_ran = "creditBank";
  return g_answer;
}
VOKCode FakeCreditCard(VOKContext*, VOKString&) {
  g_ran = "creditCard";
  return g_answer;
}
VOKCode FakeAction(VOKContext*, VOKString& pageText) {
  g_ran = "action";
  pageText += "HTTP/1.0 302 Found\r\n";
  return g_answer;
}
// Leaves g_ran and pageText alone, so the exception is the only trace that it ran.
VOKCode Throwing(VOKContext*, VOKString&) { throw VOKObject::MemoryAllocationFailure(); }

// Each test gets a new host and handler table, but the vocabulary is module-wide: a test that
// changes ClickThroughAction has to put the usual name back for the tests after it.
class RequestTest : public testing::Test {
 protected:
  void SetUp() override {
    g_ran.clear();
    g_answer = 0;
    handlers_.bannerAdTag = FakeBannerAd;
    handlers_.creditBankTag = FakeCreditBank;
    handlers_.creditCardTag = FakeCreditCard;
    handlers_.clickThroughAction = FakeAction;
  }
  // Enters through the boundary function, so the dispatch tests also pass through its exception
  // handling.
  VOKCode Run(VOKCode request) {
    return ProcessRequestAtBoundary(host_.Request(request), handlers_);
  }

  TestHost host_;
  VOKRequestHandlers handlers_;
};

TEST_F(RequestTest, TerminateAndUnknownCodesMakeNoHostCall) {
  EXPECT_EQ(Run(kVOKRequestTerminate), VOKCode{kVOKOk});
  EXPECT_EQ(Run(VOK_CODE('V', 'X', 'y', 'z')), VOKCode{kVOKResultUnknownRequest});
  EXPECT_EQ(Run(0), VOKCode{kVOKResultUnknownRequest});
  // An empty record rules out a log line as well, even for the two unknown codes.
  EXPECT_TRUE(host_.calls().empty());
}

TEST_F(RequestTest, TagNameInCapitalsRunsItsHandlerAndReadsThePreferenceUnderThatName) {
  host_.tag_name = "VOKBANNERAD";
  EXPECT_EQ(Run(kVOKRequestTag), VOKCode{kVOKOk});
  EXPECT_EQ(g_ran, "bannerAd");
  EXPECT_EQ(host_.page(), "<ad>");
  // The name comes first because the preference is looked up under it, and the page is written
  // last, in one piece, once the handler has returned.
  EXPECT_EQ(host_.Selectors(),
            (std::vector<VOKCode>{kVOKGetTagName, kVOKGetPreference, kVOKWritePageText}));
  // The host is asked under the spelling it sent, not the identity's own "vokBannerAd"; letter
  // case is ignored only when the handler is chosen.
  EXPECT_EQ(host_.CallsOf(kVOKGetPreference)[0].Text(0), "VOKBANNERAD");
}

TEST_F(RequestTest, EachTagNameReachesItsOwnHandler) {
  const std::pair<const char*, const char*> cases[] = {{"vokBannerAd", "bannerAd"},
                                                       {"vokcreditbank", "creditBank"},
                                                       {"VokCreditCard", "creditCard"}};
  // g_ran is not cleared between rounds, yet a round that ran nothing would still fail: it would
  // find the previous handler's name, such as "bannerAd" where "creditBank" is expected.
  for (const auto& [name, handler] : cases) {
    host_.tag_name = name;
    Run(kVOKRequestTag);
    EXPECT_EQ(g_ran, handler);
  }
}

// The preference value, unlike the tag name, is compared with regard to letter case: "no" switches
// the tag off with result 0, while "No" leaves it on.
TEST_F(RequestTest, SwitchedOffTagRunsNoHandlerButNoInCapitalsDoesNot) {
  host_.tag_name = "vokBannerAd";
  host_.preferences["vokBannerAd"] = "no";
  EXPECT_EQ(Run(kVOKRequestTag), VOKCode{kVOKOk});
  EXPECT_EQ(g_ran, "");
  EXPECT_EQ(host_.page(), "");
  EXPECT_TRUE(host_.CallsOf(kVOKWritePageText).empty());

  host_.preferences["vokBannerAd"] = "No";
  Run(kVOKRequestTag);
  EXPECT_EQ(g_ran, "bannerAd");
}

TEST_F(RequestTest, UnknownOrEmptyTagNameGivesZeroAndWritesNothing) {
  for (const char* name : {"", "vokOther"}) {
    host_.tag_name = name;
    EXPECT_EQ(Run(kVOKRequestTag), VOKCode{kVOKOk});
  }
  // One check after the loop covers both names, since any fake that ran would have left its name
  // here.
  EXPECT_EQ(g_ran, "");
  EXPECT_TRUE(host_.CallsOf(kVOKWritePageText).empty());
}

// The page write does not depend on the handler's code: "<ad>" goes out and the failure is still
// what the host gets back.
TEST_F(RequestTest, HandlerFailureIsReturnedAndItsPageTextStillWritten) {
  host_.tag_name = "vokBannerAd";
  g_answer = kVOKResultGeneral;
  EXPECT_EQ(Run(kVOKRequestTag), VOKCode{kVOKResultGeneral});
  EXPECT_EQ(host_.page(), "<ad>");
}

TEST_F(RequestTest, ActionRunsOnlyForTheRegisteredIdentity) {
  // Matches because the identity's key is taken over lower-cased text; it relies on
  // ClickThroughAction holding "BannerAd" at this point.
  host_.action_name = "bannerad";
  EXPECT_EQ(Run(kVOKRequestAction), VOKCode{kVOKOk});
  EXPECT_EQ(g_ran, "action");
  EXPECT_EQ(host_.page(), "HTTP/1.0 302 Found\r\n");

  // Both records still hold the first request's results, which would hide what the second one
  // does.
  g_ran.clear();
  host_.ClearRecord();
  host_.action_name = "Other";
  EXPECT_EQ(Run(kVOKRequestAction), VOKCode{kVOKOk});
  EXPECT_EQ(g_ran, "");
  // An action that does not match ends after its name is read, without a preference lookup or a
  // page write.
  EXPECT_EQ(host_.Selectors(), std::vector<VOKCode>{kVOKGetActionName});
}

// The refusal hits the fourth of eight registrations; the three tags and the action must still be
// attempted before the failure is returned.
TEST_F(RequestTest, InitializeAttemptsAllRegistrationsWhenTheTrackerIsRefused) {
  host_.Refuse(kVOKRegisterVersionTracker);
  EXPECT_EQ(Run(kVOKRequestInitialize), VOKCode{kVOKResultInitializeFailed});
  std::vector<VOKCode> registrations;
  for (VOKCode selector : host_.Selectors()) {
    // Log lines are left out because their number can vary: a randomly drawn link key, for
    // instance, adds a warning.
    if (selector != kVOKWriteLogText) registrations.push_back(selector);
  }
  EXPECT_EQ(
      registrations,
      (std::vector<VOKCode>{kVOKRegisterModuleName, kVOKRegisterModuleVersion,
                            kVOKRegisterModuleVendor, kVOKRegisterVersionTracker, kVOKRegisterTag,
                            kVOKRegisterTag, kVOKRegisterTag, kVOKRegisterAction}));
  EXPECT_TRUE(host_.CallsOf(kVOKWritePageText).empty());
  host_.ClearRecord();
  EXPECT_EQ(Run(kVOKRequestTerminate), VOKCode{kVOKOk});
}

TEST_F(RequestTest, ActionIdentityBecomesTheHostsReply) {
  host_.action_reply = "ClickThrough";
  ASSERT_EQ(Run(kVOKRequestInitialize), VOKCode{kVOKOk});
  // The replaced identity ignores letter case too, so "CLICKTHROUGH" finds the reply
  // "ClickThrough".
  host_.action_name = "CLICKTHROUGH";
  Run(kVOKRequestAction);
  EXPECT_EQ(g_ran, "action");

  // The reply replaces the old identity instead of adding a second one, so "BannerAd" no longer
  // reaches the handler.
  g_ran.clear();
  host_.action_name = "BannerAd";
  Run(kVOKRequestAction);
  EXPECT_EQ(g_ran, "");

  // A refused registration keeps the identity; a later one registers the identity's text and
  // takes the new reply (which puts back the usual name for the other tests).
  host_.Refuse(kVOKRegisterAction);
  EXPECT_EQ(Run(kVOKRequestInitialize), VOKCode{kVOKResultInitializeFailed});
  EXPECT_STREQ(ClickThroughAction.Text().Text(), "ClickThrough");
  // A second host is used because host_ has been told to refuse the action registration.
  TestHost fresh;
  fresh.action_reply = "BannerAd";
  ASSERT_EQ(ProcessRequestAtBoundary(fresh.Request(kVOKRequestInitialize), handlers_),
            VOKCode{kVOKOk});
  EXPECT_EQ(fresh.CallsOf(kVOKRegisterAction)[0].Text(0), "ClickThrough");
  EXPECT_STREQ(ClickThroughAction.Text().Text(), "BannerAd");
}

TEST_F(RequestTest, PreferencesRequestsWriteThePageOnceOrNotAtAll) {
  EXPECT_EQ(Run(kVOKRequestGetPreferences), VOKCode{kVOKOk});
  ASSERT_EQ(host_.CallsOf(kVOKWritePageText).size(), 1u);
  // The test sets no preference beforehand, so this shows that a tag without a stored value is
  // offered as switched on.
  EXPECT_NE(host_.page().find("name=\"vokCreditCard\" value=\"yes\" CHECKED"), std::string::npos);

  host_.ClearRecord();
  EXPECT_EQ(Run(kVOKRequestSavePreferences), VOKCode{kVOKOk});
  EXPECT_TRUE(host_.CallsOf(kVOKWritePageText).empty());
  // Saving stores one preference for each of the three tags.
  EXPECT_EQ(host_.preferences.size(), 3u);
}

// The throw skips the page write, and the boundary names the request in its log line by the four
// characters of its code.
TEST_F(RequestTest, ExceptionInAHandlerBecomesTheFailureCodeAndOneLogLine) {
  handlers_.creditCardTag = Throwing;
  host_.tag_name = "vokCreditCard";
  EXPECT_EQ(Run(kVOKRequestTag), VOKCode{kVOKResultInternalError});
  ASSERT_EQ(host_.log_lines().size(), 1u);
  EXPECT_EQ(host_.log_lines()[0], "Quorvane Module: an internal error ended the request VTag.");
  EXPECT_TRUE(host_.CallsOf(kVOKWritePageText).empty());
  EXPECT_TRUE(host_.protocol_errors().empty());
}

TEST_F(RequestTest, AllocationFailureInsideARequestIsCaughtAtTheBoundary) {
  ASSERT_EQ(Run(kVOKRequestInitialize), VOKCode{kVOKOk});  // the host's allocator from now on
  // A lambda without captures converts to the plain function pointer the table holds. Failure is
  // switched on inside it, so the steps before the handler can still allocate.
  handlers_.creditCardTag = [](VOKContext*, VOKString& pageText) -> VOKCode {
    vok_test::CountingAllocator::FailAfter(0);
    pageText = "a text long enough to need a block of its own";
    return kVOKOk;
  };
  // Drops what the initialise request logged, so that the count below covers the failed request
  // alone.
  host_.ClearRecord();
  host_.tag_name = "vokCreditCard";
  VOKCode result = Run(kVOKRequestTag);
  // Switched off before the checks, so neither they nor later tests run with a failing allocator.
  // The boundary's log line was written while it was still failing.
  vok_test::CountingAllocator::FailAfter(-1);
  EXPECT_EQ(result, VOKCode{kVOKResultInternalError});
  EXPECT_EQ(host_.log_lines().size(), 1u);
}

}  // namespace
