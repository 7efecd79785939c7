// Tests of SourceHealth: one log line when a source goes down and one when
// it is back, one probe at a time while it is down, and the health list.
#include "db/source_health.h"

#include <gtest/gtest.h>

#include <thread>

namespace vokhost::db {
namespace {

class SourceHealthTest : public ::testing::Test {
 protected:
  SourceHealthTest() {
    health_.set_log([this](const std::string& line) { lines_.push_back(line); });
  }
  SourceHealth health_;
  std::vector<std::string> lines_;
};

TEST_F(SourceHealthTest, AnOutageWritesOneLineWhenItBeginsAndOneWhenItEnds) {
  EXPECT_TRUE(health_.MayConnect("pg"));
  health_.Reached("pg", true, "");
  EXPECT_TRUE(lines_.empty());
  for (int i = 0; i < 100; ++i) {
    if (health_.MayConnect("pg")) health_.Reached("pg", false, "connection refused");
  }
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "data source pg is unreachable (connection refused): its requests are answered 503 "
            "until it is back");
  EXPECT_TRUE(health_.Down("pg"));
  EXPECT_FALSE(health_.Down("other"));
  std::this_thread::sleep_for(SourceHealth::kProbeInterval);
  ASSERT_TRUE(health_.MayConnect("pg"));
  health_.Reached("pg", true, "");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_TRUE(lines_[1].starts_with("data source pg is reachable again, after ")) << lines_[1];
  EXPECT_FALSE(health_.Down("pg"));
}

TEST_F(SourceHealthTest, WhileDownOnlyOneProbeAtATimeMayConnect) {
  health_.Reached("pg", false, "refused");
  EXPECT_FALSE(health_.MayConnect("pg"));  // the interval has not passed
  std::this_thread::sleep_for(SourceHealth::kProbeInterval);
  EXPECT_TRUE(health_.MayConnect("pg"));   // the probe
  EXPECT_FALSE(health_.MayConnect("pg"));  // while it runs
  health_.Reached("pg", false, "refused");
  EXPECT_FALSE(health_.MayConnect("pg"));
  EXPECT_TRUE(health_.MayConnect("up"));  // other sources are not held up
}

TEST_F(SourceHealthTest, TheHealthListProbesTheSourcesThatAreDown) {
  bool answers = false;
  health_.Reached("pg", false, "refused", [&](std::string* why) {
    *why = "still refused";
    return answers;
  });
  std::vector<SourceHealth::Outage> down = health_.ProbeDown();
  ASSERT_EQ(down.size(), 1u);  // not due yet: the first attempt's reason
  EXPECT_EQ(down[0].source, "pg");
  EXPECT_EQ(down[0].reason, "refused");
  std::this_thread::sleep_for(SourceHealth::kProbeInterval);
  down = health_.ProbeDown();
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].reason, "still refused");
  answers = true;
  std::this_thread::sleep_for(SourceHealth::kProbeInterval);
  EXPECT_TRUE(health_.ProbeDown().empty());
  EXPECT_EQ(lines_.size(), 2u);
}

}  // namespace
}  // namespace vokhost::db
