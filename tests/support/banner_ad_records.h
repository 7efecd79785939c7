// Test support shared by the banner-ad and administration tests: one ad as
// the tests write and read it, the banner-ad database opened for a test's own
// reads and writes, and the writes and reads of all fourteen fields. Unlike
// the test host it is module-side code: it calls the module's database layer.
#ifndef QUORVANE_TESTS_SUPPORT_BANNER_AD_RECORDS_H_
#define QUORVANE_TESTS_SUPPORT_BANNER_AD_RECORDS_H_

#include <cstdint>
#include <string>

#include "db/database.h"
#include "foundation/vok_string.h"
#include "vok_interface.h"

namespace banner_ad_test {

// One banner-ad record as the tests write and read it.
struct Ad {
  std::string group = "Sports";
  std::string client = "Acme";
  std::string name = "Ad";
  bool active = true;
  std::string salesMethod = "IMP";
  std::int32_t projectedHits = 1000;
  std::int32_t projectedClicks = 0;
  std::int32_t startDate = 0;
  std::int32_t endDate = 0;
  std::string html = "<a href=\"http://example.com/\">Ad</a>";
  std::int32_t impressions = 0;
  std::int32_t clickThrus = 0;
  bool next = false;
  bool nextAll = false;
};

// The bytes of text.
std::string Std(const VOKString& text);

// The connection and the banner-ad database, opened for records, for as
// long as it lives; a failed open is a test failure.
class Store {
 public:
  explicit Store(VOKContext* context);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  VOKContext* context() { return context_; }
  VOKDatabaseHandle* handle() { return &handle_; }

 private:
  VOKContext* context_;
  VOKDatabaseHandle handle_ = 0;
};

// Creates a record holding the fourteen values of ad and adds it; a failed
// create or add is a test failure.
void AddAdRecord(VOKContext* context, const VOKDatabaseHandle* handle, const Ad& ad);
// Searches all records, moves to the one with identifier id and returns its
// fourteen values; a failed search or move is a test failure.
Ad ReadAdRecord(VOKContext* context, const VOKDatabaseHandle* handle, std::uint32_t id);

}  // namespace banner_ad_test

#endif  // QUORVANE_TESTS_SUPPORT_BANNER_AD_RECORDS_H_
