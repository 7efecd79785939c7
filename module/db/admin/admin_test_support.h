// Test support for the administration pages: a test host on the host's real
// database engine (in memory, with a files folder of its own), the banner-ad
// field layout, and helpers that store and read records and run one
// administration request with chosen posted arguments.
#ifndef QUORVANE_DB_ADMIN_TEST_SUPPORT_H_
#define QUORVANE_DB_ADMIN_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/banner_ad_records.h"
#include "support/test_host.h"
#include "support/test_host_engine.h"
#include "vok_interface.h"

namespace admin_test {

using Arguments = std::vector<std::pair<std::string, std::string>>;

using banner_ad_test::Ad;

class AdminPagesTest : public ::testing::Test {
 protected:
  AdminPagesTest();
  ~AdminPagesTest() override;

  // Defines the fourteen banner-ad fields, or the given (name, type word)
  // fields in their place.
  void DefineFields();
  void DefineFields(const std::vector<std::pair<std::string, std::uint32_t>>& fields);
  // Stores ad (defining the fields first when there are none) and returns its
  // record identifier.
  std::uint32_t AddAd(const Ad& ad);
  Ad ReadAd(std::uint32_t id);
  // Stores a record without values, whatever the fields.
  void AddEmptyRecord();
  // The identifiers of all records, in the host's order.
  std::vector<std::uint32_t> RecordIds();

  // Makes every later database call with selector answer result without
  // reaching the engine.
  void AnswerDatabase(VOKCode selector, VOKCode result);
  // Makes the host answer name when asked for the database's name.
  void AnswerDatabaseName(const std::string& name) { databaseName_ = name; }

  // Runs one administration request with these posted arguments; its page
  // text is in page_, the host calls it made in host_.calls().
  VOKCode Run(const Arguments& arguments);
  // The criteria of the last search the request ran ("" when none).
  std::string LastCriteria() const;
  // The reported error titles of the last request, in order.
  std::vector<std::string> ReportTitles() const;

  std::filesystem::path files_;
  vok_test::TestHost host_;
  vok_test::EngineDatabase database_;
  std::string page_;

 private:
  VOKCode Database(vok_test::HostCall& call);

  std::map<VOKCode, VOKCode> answers_;
  std::optional<std::string> databaseName_;
  std::vector<std::string> criteria_;
};

// True iff text contains part.
inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What a browser posts for the page's form without pressing a button: the
// text, hidden and checked radio inputs and the text areas, in page order,
// with the entities &quot; &lt; &gt; &amp; decoded; empty values left out as
// the host leaves them out.
Arguments FormValues(const std::string& page);

// The submit button of an action word as the pages write it.
std::string Button(const std::string& colour, const std::string& word);
// The values of every submit button of the page, in order.
std::vector<std::string> Buttons(const std::string& page);

}  // namespace admin_test

#endif  // QUORVANE_DB_ADMIN_TEST_SUPPORT_H_
