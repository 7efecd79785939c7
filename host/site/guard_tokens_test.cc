// Tests of the one-time passes to guarded pages.
#include "site/guard_tokens.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

// Issues one token for a fixed login, path and time, and tries every wrong use before the right
// one. The refused attempts run with `spend` set, so the later success also shows that a refusal
// does not use up the token. The time is an argument, so expiry needs no waiting.
TEST(GuardTokensTest, AdmitsOnlyItsLoginAndPathOnceBeforeItExpires) {
  GuardTokens::Key key{};
  key[0] = 7;
  GuardTokens tokens(key);
  GuardTokens::Clock::time_point now{std::chrono::seconds(1800000000)};
  std::string token = tokens.Issue("ann", "/members/welcome.html", now);
  ASSERT_EQ(token.size(), 72u);
  std::string forged = token;
  // Digit 10 lies in the expiry, the first 16 digits, so the MAC no longer fits.
  forged[10] = forged[10] == '0' ? '1' : '0';
  GuardTokens::Key other_key = key;
  other_key[1] = 1;
  GuardTokens other(other_key);
  // The exact moment of expiry, which is already too late.
  const auto late = now + GuardTokens::kLifetime;
  // In the "an" case login and path joined give the same text as the real pair; only their lengths
  // differ.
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
  for (const Case& c : refused) {
    EXPECT_FALSE(tokens.Admit(c.token, c.login, c.path, c.when, true)) << c.login << c.path;
  }
  EXPECT_FALSE(other.Admit(token, "ann", "/members/welcome.html", now, true));
  // Looking does not spend; the first spend admits, every later one fails.
  EXPECT_TRUE(tokens.Admit(token, "ann", "/members/welcome.html", now, false));
  EXPECT_TRUE(tokens.Admit(token, "ann", "/members/welcome.html", now, true));
  EXPECT_FALSE(tokens.Admit(token, "ann", "/members/welcome.html", now, true));
  EXPECT_FALSE(tokens.Admit(token, "ann", "/members/welcome.html", now, false));
  // Same login, path and time: only the nonce sets the two tokens apart, so spending one leaves
  // the other usable.
  std::string second = tokens.Issue("ann", "/members/welcome.html", now);
  EXPECT_NE(second, token);
  EXPECT_TRUE(tokens.Admit(second, "ann", "/members/welcome.html", now, true));
}

}  // namespace
}  // namespace vokhost
