// Tests of SourceHealth: one log line when a source goes down and one when
// it is back, one probe at a time while it is down, and the health list.
// A probe interval of zero makes every probe due at once, one of an hour none.
#include "db/source_health.h"

#include <gtest/gtest.h>

namespace vokhost::db {
namespace {

using std::chrono::hours;

struct Logged {
  explicit Logged(SourceHealth::Clock::duration interval) : health(interval) {
    health.set_log([this](const std::string& line) { lines.push_back(line); });
  }
  SourceHealth health;
  std::vector<std::string> lines;
};

TEST(SourceHealthTest, AnOutageWritesOneLineWhenItBeginsAndOneWhenItEnds) {
  Logged logged(SourceHealth::Clock::duration::zero());
  SourceHealth& health = logged.health;
  EXPECT_TRUE(health.MayConnect("pg"));
  health.Reached("pg", true, "");
  EXPECT_TRUE(logged.lines.empty());
  for (int i = 0; i < 100; ++i) {
    if (health.MayConnect("pg")) health.Reached("pg", false, "connection refused");
  }
  ASSERT_EQ(logged.lines.size(), 1u);
  EXPECT_EQ(logged.lines[0],
            "data source pg is unreachable (connection refused): its requests are answered 503 "
            "until it is back");
  EXPECT_TRUE(health.Down("pg"));
  EXPECT_FALSE(health.Down("other"));
  ASSERT_TRUE(health.MayConnect("pg"));
  health.Reached("pg", true, "");
  ASSERT_EQ(logged.lines.size(), 2u);
  EXPECT_TRUE(logged.lines[1].starts_with("data source pg is reachable again, after "))
      << logged.lines[1];
  EXPECT_FALSE(health.Down("pg"));
}

TEST(SourceHealthTest, WhileDownOnlyOneProbeAtATimeMayConnect) {
  Logged due(SourceHealth::Clock::duration::zero());
  due.health.Reached("pg", false, "refused");
  EXPECT_TRUE(due.health.MayConnect("pg"));   // the probe
  EXPECT_FALSE(due.health.MayConnect("pg"));  // while it runs
  due.health.Reached("pg", false, "refused");
  EXPECT_TRUE(due.health.MayConnect("pg"));  // the next probe
  EXPECT_TRUE(due.health.MayConnect("up"));  // other sources are not held up

  Logged waiting(hours(1));
  waiting.health.Reached("pg", false, "refused");
  EXPECT_FALSE(waiting.health.MayConnect("pg"));  // the interval has not passed
}

TEST(SourceHealthTest, TheHealthListProbesTheSourcesThatAreDown) {
  bool answers = false;
  auto probe = [&](std::string* why) {
    *why = "still refused";
    return answers;
  };
  Logged waiting(hours(1));
  waiting.health.Reached("pg", false, "refused", probe);
  std::vector<SourceHealth::Outage> down = waiting.health.ProbeDown();
  ASSERT_EQ(down.size(), 1u);  // not due: the first attempt's reason
  EXPECT_EQ(down[0].source, "pg");
  EXPECT_EQ(down[0].reason, "refused");

  Logged due(SourceHealth::Clock::duration::zero());
  due.health.Reached("pg", false, "refused", probe);
  down = due.health.ProbeDown();
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].reason, "still refused");
  answers = true;
  EXPECT_TRUE(due.health.ProbeDown().empty());
  EXPECT_EQ(due.lines.size(), 2u);
}

}  // namespace
}  // namespace vokhost::db
