// Tests of the one-time passes to guarded pages.
#include "site/guard_tokens.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

// Checks Issue and Admit without a store, so spent nonces live in memory alone, and passes in a
// fixed time so that expiry needs no waiting. The first test takes one token through refusals, a
// look, a spend and repeats; the order matters, as each step relies on what the earlier ones left.
// The second spends many tokens that are all still live.
constexpr GuardTokens::Admission kAdmitted = GuardTokens::Admission::kAdmitted;
constexpr GuardTokens::Admission kRefused = GuardTokens::Admission::kRefused;

TEST(GuardTokensTest, AdmitsOnlyItsLoginAndPathOnceBeforeItExpires) {
  GuardTokens::Key key{};
  key[0] = 7;
  GuardTokens tokens(key, nullptr);
  GuardTokens::Clock::time_point now{std::chrono::seconds(1800000000)};
  std::string token = tokens.Issue("ann", "/members/welcome.html", now);
  ASSERT_EQ(token.size(), 72u);
  std::string forged = token;
  // Digit 10 lies in the expiry, which fills the first 16 digits; here it turns from '4' to '0'
  // and the old MAC no longer fits.
  forged[10] = forged[10] == '0' ? '1' : '0';
  GuardTokens::Key other_key = key;
  other_key[1] = 1;
  GuardTokens other(other_key, nullptr);
  // Exactly the expiry, 1800000030, which is the first second at which Admit refuses.
  const auto late = now + GuardTokens::kLifetime;
  struct Case {
    std::string token, login, path;
    GuardTokens::Clock::time_point when;
  } refused[] = {
      {token, "bob", "/members/welcome.html", now},
      {token, "ann", "/members/other.html", now},
      {token, "an", "n/members/welcome.html", now},
      {token, "ann", "/members/welcome.html", late},
      {forged, "ann", "/members/welcome.html", now},
      {"", "ann", "/members/welcome.html", now},
      {token.substr(1), "ann", "/members/welcome.html", now},
  };
  // These calls ask to spend, yet the token is admitted further down, so a refusal must not use it
  // up. "an" with "n/members/welcome.html" joins to the same text as the right pair; the lengths
  // in the MAC tell them apart.
  for (const Case& c : refused) {
    EXPECT_EQ(tokens.Admit(c.token, c.login, c.path, c.when, true), kRefused) << c.login << c.path;
  }
  EXPECT_EQ(other.Admit(token, "ann", "/members/welcome.html", now, true), kRefused);
  // Looking does not spend; the first spend admits, every later one fails.
  EXPECT_EQ(tokens.Admit(token, "ann", "/members/welcome.html", now, false), kAdmitted);
  EXPECT_EQ(tokens.Admit(token, "ann", "/members/welcome.html", now, true), kAdmitted);
  EXPECT_EQ(tokens.Admit(token, "ann", "/members/welcome.html", now, true), kRefused);
  EXPECT_EQ(tokens.Admit(token, "ann", "/members/welcome.html", now, false), kRefused);
  std::string second = tokens.Issue("ann", "/members/welcome.html", now);
  EXPECT_NE(second, token);
  EXPECT_EQ(tokens.Admit(second, "ann", "/members/welcome.html", now, true), kAdmitted);
  // A look's token admits nothing, and spends nothing of anyone's.
  std::string looked = tokens.Issue("ann", "/members/welcome.html", now, false);
  ASSERT_EQ(looked.size(), 72u);
  EXPECT_EQ(tokens.Admit(looked, "ann", "/members/welcome.html", now, false), kRefused);
  EXPECT_EQ(tokens.Admit(looked, "ann", "/members/welcome.html", now, true), kRefused);
}

TEST(GuardTokensTest, ManyLivePassesNeverCrowdOutAPaidOne) {
  GuardTokens tokens(GuardTokens::Key{}, nullptr);
  GuardTokens::Clock::time_point now{std::chrono::seconds(1800000000)};
  int refused = 0;
  // One more than kSweepAt: the sweeps at spends 100000 and 100001 find nothing expired, and
  // without a store the map is not cleared.
  for (int i = 0; i < 100001; ++i) {
    std::string token = tokens.Issue("ann", "/p", now);
    refused += tokens.Admit(token, "ann", "/p", now, true) != kAdmitted;
  }
  EXPECT_EQ(refused, 0);
}

}  // namespace
}  // namespace vokhost
