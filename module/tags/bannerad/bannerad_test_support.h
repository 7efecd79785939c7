// Test support for the banner-ad tests: a test host on an in-memory record
// store, a fixed clock, and helpers that store and read ads and run the tag
// and the click-through action.
#ifndef QUORVANE_TAGS_BANNERAD_BANNERAD_TEST_SUPPORT_H_
#define QUORVANE_TAGS_BANNERAD_BANNERAD_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/clock.h"
#include "support/banner_ad_records.h"
#include "support/test_host.h"
#include "support/test_host_engine.h"
#include "vok_interface.h"

namespace bannerad_test {

// Noon on 1 January 2024, the day number every test calls today.
inline constexpr std::int32_t kToday = 2460310;

class FixedClock : public platform::Clock {
 public:
  platform::LocalTime Now() override { return {2024, 1, 1, 12, 0, 0}; }
  std::int32_t StandardBiasMinutes() override { return 0; }
};

// One banner-ad record as the tests write and read it, by default running
// from ten days before today to ten days after.
struct Ad : banner_ad_test::Ad {
  Ad() {
    startDate = kToday - 10;
    endDate = kToday + 10;
  }
  explicit Ad(const banner_ad_test::Ad& record) : banner_ad_test::Ad(record) {}
};

class BannerAdTest : public ::testing::Test {
 protected:
  BannerAdTest();
  // On the store in the file databaseFile instead of one in memory.
  explicit BannerAdTest(const std::string& databaseFile);
  ~BannerAdTest() override;

  // Stores ad (defining the database's fields first when needed) and
  // returns its record identifier.
  std::uint32_t AddAd(const Ad& ad);
  // Reads the record with identifier back.
  Ad ReadAd(std::uint32_t id);
  // Runs one banner-ad tag with these parameters; the tag's page text goes
  // to *page.
  VOKCode RunTag(const std::map<std::string, std::string>& parameters, std::string* page);
  // Runs the click-through action with these arguments; its answer goes to
  // *page.
  VOKCode RunAction(const std::map<std::string, std::string>& arguments, std::string* page);

  vok_test::TestHost host_;
  vok_test::EngineDatabase database_;

 private:
  FixedClock clock_;
  platform::Clock* previousClock_;
};

// The value of argument name in a link ("" when absent), percent-decoded.
std::string LinkArgument(const std::string& link, const std::string& name);
// The targets of the href attributes of html, in order.
std::vector<std::string> HrefTargets(const std::string& html);

}  // namespace bannerad_test

#endif  // QUORVANE_TAGS_BANNERAD_BANNERAD_TEST_SUPPORT_H_
