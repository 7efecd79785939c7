// A fixture for credit-bank tests: a test host whose database calls reach the
// real engine on an in-memory store (with chosen calls made to fail), a fixed
// clock, and helpers that run one tag call and read back every record.
#ifndef QUORVANE_TAGS_CREDITBANK_CREDITBANK_TEST_SUPPORT_H_
#define QUORVANE_TAGS_CREDITBANK_CREDITBANK_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/test_host.h"
#include "support/test_host_engine.h"
#include "vok_interface.h"

namespace creditbank_test {

// One record of the credit-bank database, in identifier order.
struct Row {
  std::string group;
  std::string username;
  std::int32_t credits = 0;
  bool groupIdentifier = false;
  bool operator==(const Row&) const = default;
};
void PrintTo(const Row& row, std::ostream* out);

struct Outcome {
  VOKCode result = 0;
  std::string page;
};

class FixedClock : public platform::Clock {
 public:
  platform::LocalTime Now() override { return now; }
  std::int32_t StandardBiasMinutes() override { return 0; }
  platform::LocalTime now{2002, 1, 1, 12, 0, 0};  // timestamp 2452275.5
};

class CreditBankFixture : public ::testing::Test {
 protected:
  using Parameters = std::map<std::string, std::string>;

  CreditBankFixture();
  ~CreditBankFixture() override;

  // Runs one credit-bank tag with these parameters (the host's record and
  // reports are cleared first) and commits its work.
  Outcome Tag(const Parameters& parameters);
  // Adds an account through the tag's "addUser" mode.
  void AddUser(const std::string& group, const std::string& username, std::int32_t credits);
  // Every record, in identifier order.
  std::vector<Row> Records();
  // Database calls with this selector answer `result` instead of reaching
  // the engine (0 lets them through again).
  void FailDatabase(VOKCode selector, VOKCode result) { failures_[selector] = result; }
  // The texts of the services calls with this selector, in order.
  std::vector<std::string> TextsOf(VOKCode selector) const;

  vok_test::TestHost host_;
  vok_test::EngineDatabase engine_{host_};
  FixedClock clock_;

 private:
  platform::Clock* previousClock_ = nullptr;
  std::map<VOKCode, VOKCode> failures_;
};

}  // namespace creditbank_test

#endif  // QUORVANE_TAGS_CREDITBANK_CREDITBANK_TEST_SUPPORT_H_
