// Tests of the host protocol's argument shapes and its grow-and-retry rule.
#include "core/host_bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/page_services.h"
#include "core/registration.h"
#include "support/test_host.h"

namespace {

using vok_test::TestHost;

// A reply-only operation, the host table it answers from, and its first buffer's capacity.
struct ReplyCase {
  const char* name;
  VOKCode selector;
  uint32_t capacity;
  // Puts the text where the host will look for it; read is then the module function that must
  // bring it back.
  std::function<void(TestHost&, const std::string&)> serve;
  std::function<VOKString(VOKContext*)> read;
};

std::vector<ReplyCase> ReplyCases() {
  return {
      {"tag name", kVOKGetTagName, 32, [](TestHost& h, const std::string& t) { h.tag_name = t; },
       GetTagName},
      {"action name", kVOKGetActionName, 64,
       [](TestHost& h, const std::string& t) { h.action_name = t; }, GetActionName},
      {"file folder", kVOKGetFileFolder, 256,
       [](TestHost& h, const std::string& t) { h.file_folder = t; }, GetFileFolder},
  };
}

// The lengths of these replies count no NUL, so 32 characters fit a tag name buffer of 32 in one
// call. With 33 the host asks for more and the second call must offer exactly 33.
TEST(GrowAndRetryTest, ReplyOfExactlyTheCapacityFitsAndOneMoreByteRetriesOnce) {
  for (const ReplyCase& c : ReplyCases()) {
    SCOPED_TRACE(c.name);
    for (uint32_t length : {c.capacity, c.capacity + 1}) {
      TestHost host;
      const std::string text(length, 'x');
      c.serve(host, text);
      EXPECT_EQ(std::string(c.read(host.context()).Text()), text);
      std::vector<vok_test::HostCall> calls = host.CallsOf(c.selector);
      ASSERT_EQ(calls.size(), length == c.capacity ? 1u : 2u);
      EXPECT_EQ(calls[0].capacities, std::vector<uint32_t>{c.capacity});
      if (calls.size() == 2) {
        EXPECT_EQ(calls[1].capacities, std::vector<uint32_t>{length});
      }
    }
  }
}

// The host refuses the second call as well, so growing to 40 does not help. The operation must
// give up there, without a third call, and leave its caller with the fallback value.
TEST(GrowAndRetryTest, TooSmallTwiceFailsWithTheFallback) {
  TestHost host;
  host.tag_name = "vokCreditCard";
  host.AnswerBufferTooSmall(kVOKGetTagName, 40, TestHost::Times::kAlways);
  EXPECT_STREQ(GetTagName(host.context()).Text(), "");
  ASSERT_EQ(host.CallsOf(kVOKGetTagName).size(), 2u);
  EXPECT_EQ(host.CallsOf(kVOKGetTagName)[1].capacities, std::vector<uint32_t>{40});

  // The parameter does exist on the host, so getting "display" below shows that a failed read
  // gives the fallback, not a partial value.
  host.tag_parameters["mode"] = "admin";
  host.AnswerBufferTooSmall(kVOKGetTagParameter, 40, TestHost::Times::kAlways);
  VOKString value;
  EXPECT_FALSE(GetTagParameter(host.context(), VOKHashedName("mode", 1), value, "display"));
  EXPECT_STREQ(value.Text(), "display");
}

// Only the name is too long for its 32 bytes, but a retry replaces both buffers by what their
// cells hold. The value's buffer therefore shrinks from 32 to 1, the length of "v".
TEST(GrowAndRetryTest, ArgumentAtGrowsBothBuffersToTheirOwnCapacities) {
  TestHost host;
  host.arguments = {{std::string(40, 'n'), "v"}};
  VOKString name, value;
  ASSERT_TRUE(GetArgumentAt(host.context(), 0, name, value));
  EXPECT_EQ(std::string(name.Text()), std::string(40, 'n'));
  EXPECT_STREQ(value.Text(), "v");
  std::vector<vok_test::HostCall> calls = host.CallsOf(kVOKGetArgumentAt);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].capacities, (std::vector<uint32_t>{32, 32}));
  EXPECT_EQ(calls[1].capacities, (std::vector<uint32_t>{40, 1}));
}

// The name goes in and the identity comes back through the same buffer, which the first call may
// have overwritten and growing replaces. The name must be written again before the retry, so both
// calls are checked for it.
TEST(RegisterActionTest, NameAndReplyShareOneBufferThatIsRefilledOnRetry) {
  TestHost host;
  host.action_reply = "BannerAd-" + std::string(40, 'z');
  VOKHashedName identity("BannerAd", VOKHashedName::kLowerCase);
  ASSERT_TRUE(RegisterAction(host.context(), "BannerAd", identity));
  EXPECT_EQ(identity.Text(), VOKString(host.action_reply->c_str()));
  // The key has to follow the new text; a key left over from "BannerAd" would no longer match the
  // identity.
  EXPECT_EQ(identity.Key(), VOKHashedName(host.action_reply->c_str(), 1).Key());
  std::vector<vok_test::HostCall> calls = host.CallsOf(kVOKRegisterAction);
  ASSERT_EQ(calls.size(), 2u);
  for (const vok_test::HostCall& call : calls) EXPECT_EQ(call.Text(0), "BannerAd");
  EXPECT_EQ(calls[0].capacities, std::vector<uint32_t>{32});
  // The reply is "BannerAd-" with 9 characters and 40 more, 49 in all.
  EXPECT_EQ(calls[1].capacities, std::vector<uint32_t>{49});
  EXPECT_TRUE(host.protocol_errors().empty());
}

// A name of 40 characters needs 41 bytes with its NUL, more than the 32 that a short name gets, so
// the first buffer must already be larger.
TEST(RegisterActionTest, LongNameGetsRoomForItsNulAndRefusalLeavesTheIdentity) {
  TestHost host;
  const std::string name(40, 'a');
  VOKHashedName identity("BannerAd", VOKHashedName::kLowerCase);
  ASSERT_TRUE(RegisterAction(host.context(), name.c_str(), identity));
  EXPECT_EQ(host.CallsOf(kVOKRegisterAction)[0].capacities, std::vector<uint32_t>{41});

  // A refused registration returns false and must not touch the identity passed in, even though
  // the name offered was another one.
  host.Refuse(kVOKRegisterAction);
  VOKHashedName kept("BannerAd", VOKHashedName::kLowerCase);
  EXPECT_FALSE(RegisterAction(host.context(), "Other", kept));
  EXPECT_STREQ(kept.Text().Text(), "BannerAd");
}

TEST(RegisterActionTest, RetryNeverShrinksTheBufferBelowTheName) {
  TestHost host;
  // The host asks for 4 bytes, fewer than the 9 that "BannerAd" and its NUL take. Following the
  // cell alone would leave no room to write the name again, so the retry is expected to use 9.
  host.AnswerBufferTooSmall(kVOKRegisterAction, 4, TestHost::Times::kOnce);
  VOKHashedName identity;
  ASSERT_TRUE(RegisterAction(host.context(), "BannerAd", identity));
  EXPECT_EQ(host.CallsOf(kVOKRegisterAction)[1].capacities, std::vector<uint32_t>{9});
  EXPECT_STREQ(identity.Text().Text(), "BannerAd");
}

struct ConnectionCase {
  const char* source;
  const char* user;
  const char* password;
  // Whether the host should receive the joined text; if not, every argument must be 0.
  bool passesText;
};

class OpenDatabaseConnectionTest : public testing::TestWithParam<ConnectionCase> {};

TEST_P(OpenDatabaseConnectionTest, PassesTheJoinedTextOnlyWhenAllThreeAreGiven) {
  const ConnectionCase& c = GetParam();
  TestHost host;
  // A refusal is queued so that the comparison below shows the host's own code coming back
  // unchanged.
  host.QueueDatabaseResult(kVOKDbOpenConnection, kVOKHostRefused);
  EXPECT_EQ(OpenDatabaseConnection(host.context(), c.source, c.user, c.password),
            VOKCode{kVOKHostRefused});
  std::vector<vok_test::HostCall> calls = host.CallsOf(kVOKDbOpenConnection, true);
  ASSERT_EQ(calls.size(), 1u);
  const VOKWord* a = calls[0].args;
  EXPECT_EQ(a[0], 0u);
  // The bitwise or is 0 only when all three words are, so one check covers the unused arguments.
  EXPECT_EQ(a[3] | a[4] | a[5], 0u);
  if (c.passesText) {
    const std::string joined = std::string(c.source) + "," + c.user + "," + c.password;
    EXPECT_EQ(calls[0].Text(0), joined);
    // The count includes the closing NUL: "ads,web,p,w" has 11 characters and is passed with 12.
    EXPECT_EQ(calls[0].text_counts[0], joined.size() + 1);
  } else {
    EXPECT_EQ(a[1] | a[2], 0u);
  }
  EXPECT_TRUE(host.protocol_errors().empty());
}

// The first case has a comma inside the password, which goes into the joined text as it is. Each
// of the others leaves a different text empty, and one empty text is enough to pass none of them.
INSTANTIATE_TEST_SUITE_P(Cases, OpenDatabaseConnectionTest,
                         testing::Values(ConnectionCase{"ads", "web", "p,w", true},
                                         ConnectionCase{"ads", "web", "", false},
                                         ConnectionCase{"ads", "", "pw", false},
                                         ConnectionCase{"", "web", "pw", false}));

TEST(OpenDatabaseConnectionTest, CloseConnectionPassesNoArguments) {
  TestHost host;
  EXPECT_EQ(CloseDatabaseConnection(host.context()), VOKCode{kVOKOk});
  std::vector<vok_test::HostCall> calls = host.CallsOf(kVOKDbCloseConnection, true);
  ASSERT_EQ(calls.size(), 1u);
  // Goes through the whole argument array, so a stray value in any position is caught.
  for (VOKWord a : calls[0].args) EXPECT_EQ(a, 0u);
}

TEST(HostTextInTest, CopyIsPrivateAndOwnStorageIsTheStringsBytes) {
  VOKString text = "vokBannerAd";
  HostTextIn own(text, HostTextIn::kOwnStorage);
  HostTextIn copy(text, HostTextIn::kCopy);
  // Compares addresses, not contents: the first shape hands out the string's own bytes, while the
  // copy must lie elsewhere and still read the same.
  EXPECT_EQ(reinterpret_cast<const char*>(own.text()), text.Text());
  EXPECT_NE(reinterpret_cast<const char*>(copy.text()), text.Text());
  EXPECT_STREQ(reinterpret_cast<const char*>(copy.text()), "vokBannerAd");
  // Both shapes count the NUL, so the 11 characters of "vokBannerAd" give 12.
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(copy.count()), 12u);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(own.count()), 12u);
}

}  // namespace
