// Tests of the failed-login throttle.
#include "site/login_throttle.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

using std::chrono::seconds;

class LoginThrottleTest : public ::testing::Test {
 protected:
  // One whole attempt; returns the wait Begin answered (0: it was checked).
  int Attempt(const std::string& address, const std::string& user, bool ok) {
    int wait = throttle_.Begin(address, user, now_);
    if (wait == 0) throttle_.Finish(address, user, user == "ann", ok, now_, &episodes_);
    return wait;
  }

  LoginThrottle throttle_;
  LoginThrottle::Clock::time_point now_{seconds(1000000)};
  std::vector<std::string> episodes_;
};

TEST_F(LoginThrottleTest, DelayDoublesAfterFiveFailuresAndIsLoggedOnce) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Attempt("10.0.0.1", "x" + std::to_string(i), false), 0);
  ASSERT_EQ(episodes_, std::vector<std::string>{"logins from 10.0.0.1 held back after 5 failures"});
  // Held back: the address waits 1 s, then 2 s, 4 s, ...; another address does not.
  EXPECT_EQ(Attempt("10.0.0.1", "y", true), 1);
  EXPECT_EQ(Attempt("10.0.0.2", "y", false), 0);
  for (int delay : {1, 2, 4, 8}) {
    now_ += seconds(delay) - seconds(1);
    EXPECT_GE(Attempt("10.0.0.1", "z", false), 1) << delay;
    now_ += seconds(1);
    EXPECT_EQ(Attempt("10.0.0.1", "z" + std::to_string(delay), false), 0) << delay;
  }
  EXPECT_EQ(episodes_.size(), 1u);
  // A success ends the episode; the next one is logged again.
  now_ += seconds(16);
  EXPECT_EQ(Attempt("10.0.0.1", "ann", true), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Attempt("10.0.0.1", "w" + std::to_string(i), false), 0);
  EXPECT_EQ(episodes_.size(), 2u);
  EXPECT_EQ(Attempt("10.0.0.1", "w", false), 1);
  // A long quiet time ends it too.
  now_ += LoginThrottle::kForgetAfter + seconds(1);
  EXPECT_EQ(Attempt("10.0.0.1", "w", false), 0);
}

TEST_F(LoginThrottleTest, OneUserIsHeldBackFromEveryAddressThatFails) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Attempt("10.0.1." + std::to_string(i), "ann", false), 0);
  EXPECT_EQ(Attempt("10.0.1.1", "ann", true), 1);
  EXPECT_EQ(Attempt("10.0.1.1", "bob", true), 0);
  EXPECT_EQ(episodes_, std::vector<std::string>{"logins as ann held back after 5 failures"});
  // An address that has not been failing is checked: the owner gets in.
  EXPECT_EQ(Attempt("10.0.2.1", "ann", true), 0);
  // An unknown name is counted alike but not written to the log.
  for (int i = 0; i < 5; ++i) Attempt("10.0.3." + std::to_string(i), "hunter2", false);
  EXPECT_EQ(Attempt("10.0.3.1", "hunter2", false), 1);
  EXPECT_EQ(episodes_.back(), "logins as an unknown user name held back after 5 failures");
  // A guesser's fresh address has one try before the name's hold holds it.
  EXPECT_EQ(Attempt("10.0.4.1", "hunter2", false), 0);
  EXPECT_GE(Attempt("10.0.4.1", "hunter2", false), 1);
}

TEST_F(LoginThrottleTest, AnIpv6HostIsOneAddressAndABusyAnswerCountsAgainstIt) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(throttle_.Begin("2001:db8:1:2::" + std::to_string(i + 1), "u", now_), 0);
    throttle_.Busy("2001:db8:1:2::" + std::to_string(i + 1), "u", now_, &episodes_);
  }
  EXPECT_EQ(Attempt("2001:db8:1:2:ffff::9", "v", true), 1);
  EXPECT_EQ(Attempt("2001:db8:1:3::1", "v", true), 0);
  EXPECT_EQ(Attempt("u", "v", true), 0);  // not an address: itself
  EXPECT_EQ(episodes_,
            std::vector<std::string>{"logins from 2001:db8:1:2::/64 held back after 5 failures"});
  EXPECT_EQ(ClientGroup("::ffff:127.0.0.1"), "::ffff:127.0.0.1");
  EXPECT_EQ(ClientGroup("10.1.2.3"), "10.1.2.3");
  // A login is remembered for its address's group and user.
  EXPECT_TRUE(throttle_.Known("2001:db8:1:3::77", "v", now_));
  EXPECT_FALSE(throttle_.Known("2001:db8:1:3::77", "w", now_));
  EXPECT_FALSE(throttle_.Known("10.9.9.9", "v", now_));
  EXPECT_FALSE(throttle_.Known("2001:db8:1:3::77", "v", now_ + LoginThrottle::kKnownFor * 2));
}

TEST_F(LoginThrottleTest, AttemptsInFlightCountAgainstTheLimit) {
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(throttle_.Begin("10.0.0.9", "u" + std::to_string(i), now_), 0);
  EXPECT_EQ(throttle_.Begin("10.0.0.9", "u9", now_), 1);
  throttle_.Finish("10.0.0.9", "u0", false, true, now_, &episodes_);
  EXPECT_EQ(throttle_.Begin("10.0.0.9", "u9", now_), 0);
  EXPECT_EQ(throttle_.Begin("10.0.0.9", "u8", now_), 1);
  throttle_.Abandon("10.0.0.9", "u1");
  EXPECT_EQ(throttle_.Begin("10.0.0.9", "u8", now_), 0);
}

TEST_F(LoginThrottleTest, AFloodOfNewKeysForgetsOthersBeforeTheHeldBack) {
  for (int i = 0; i < 5; ++i) Attempt("10.0.0.1", "x" + std::to_string(i), false);
  for (int i = 0; i < 60000; ++i) {
    EXPECT_EQ(Attempt("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                      "flood" + std::to_string(i), false),
              0);
  }
  EXPECT_EQ(Attempt("10.0.0.1", "y", false), 1);
}

}  // namespace
}  // namespace vokhost
