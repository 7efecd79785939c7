// Test support for the banner-ad tests.
#include "tags/bannerad/bannerad_test_support.h"

#include <cstdlib>

#include "core/host_bridge.h"
#include "core/vocabulary.h"
#include "db/database.h"
#include "foundation/text_utilities.h"
#include "tags/bannerad/bannerad.h"
#include "tags/bannerad/bannerad_internal.h"

namespace bannerad_test {
namespace {

namespace names = vocabulary::banner_ad_db;

std::string Std(const VOKString& text) { return std::string(text.Text(), text.Length()); }

// Opens the store's banner-ad database for the test's own reads and writes.
class Store {
 public:
  explicit Store(VOKContext* context) : context_(context) {
    EXPECT_EQ(OpenDatabaseConnection(context_, "", "", ""), kVOKOk);
    EXPECT_EQ(OpenDatabase(context_, &handle_, names::kDatabaseName, kVOKOpenRecords), kVOKOk);
    if (GetFieldCount(context_, &handle_) == 0) {
      EXPECT_EQ(CreateBannerAdFields(context_, &handle_), kVOKOk);
    }
  }
  ~Store() {
    CloseDatabase(context_, &handle_);
    CloseDatabaseConnection(context_);
  }
  VOKContext* context() { return context_; }
  VOKDatabaseHandle* handle() { return &handle_; }

 private:
  VOKContext* context_;
  VOKDatabaseHandle handle_ = 0;
};

}  // namespace

BannerAdTest::BannerAdTest() : previousClock_(platform::SetClockForTesting(&clock_)) {
  host_.tag_name = "vokBannerAd";
  EXPECT_TRUE(database_.ok()) << database_.error();
}

BannerAdTest::~BannerAdTest() { platform::SetClockForTesting(previousClock_); }

std::uint32_t BannerAdTest::AddAd(const Ad& ad) {
  std::uint32_t id = 0;
  {
    Store store(host_.context());
    VOKContext* c = store.context();
    VOKDatabaseHandle* h = store.handle();
    EXPECT_EQ(CreateRecord(c, h), kVOKOk);
    SetFieldText(c, h, names::kGroupField, ad.group.c_str());
    SetFieldText(c, h, names::kClientField, ad.client.c_str());
    SetFieldText(c, h, names::kAdNameField, ad.name.c_str());
    SetFieldBool(c, h, names::kActiveField, ad.active);
    SetFieldText(c, h, names::kSalesMethodField, ad.salesMethod.c_str());
    SetFieldInteger(c, h, names::kProjectedHitsField, ad.projectedHits);
    SetFieldInteger(c, h, names::kProjectedClicksField, ad.projectedClicks);
    SetFieldInteger(c, h, names::kStartDateField, ad.startDate);
    SetFieldInteger(c, h, names::kEndDateField, ad.endDate);
    SetFieldText(c, h, names::kHtmlCodeField, ad.html.c_str());
    SetFieldInteger(c, h, names::kImpressionsField, ad.impressions);
    SetFieldInteger(c, h, names::kClickThrusField, ad.clickThrus);
    SetFieldBool(c, h, names::kNextField, ad.next);
    SetFieldBool(c, h, names::kNextAllField, ad.nextAll);
    EXPECT_EQ(AddRecord(c, h), kVOKOk);
    // Identifiers only grow, so the new record is the last of the selection.
    EXPECT_EQ(ExecuteSearch(c, h, ""), kVOKOk);
    EXPECT_EQ(MoveFirst(c, h), kVOKOk);
    do {
      id = GetFieldUnsigned(c, h, names::kIdField);
    } while (MoveNext(c, h) == kVOKOk);
  }
  database_.NextRequest();
  return id;
}

Ad BannerAdTest::ReadAd(std::uint32_t id) {
  Ad ad;
  {
    Store store(host_.context());
    VOKContext* c = store.context();
    VOKDatabaseHandle* h = store.handle();
    EXPECT_EQ(ExecuteSearch(c, h, ""), kVOKOk);
    EXPECT_EQ(MoveToRecord(c, h, id), kVOKOk);
    ad.group = Std(GetFieldText(c, h, names::kGroupField));
    ad.client = Std(GetFieldText(c, h, names::kClientField));
    ad.name = Std(GetFieldText(c, h, names::kAdNameField));
    ad.active = GetFieldBool(c, h, names::kActiveField);
    ad.salesMethod = Std(GetFieldText(c, h, names::kSalesMethodField));
    ad.projectedHits = GetFieldInteger(c, h, names::kProjectedHitsField);
    ad.projectedClicks = GetFieldInteger(c, h, names::kProjectedClicksField);
    ad.startDate = GetFieldInteger(c, h, names::kStartDateField);
    ad.endDate = GetFieldInteger(c, h, names::kEndDateField);
    ad.html = Std(GetFieldText(c, h, names::kHtmlCodeField));
    ad.impressions = GetFieldInteger(c, h, names::kImpressionsField);
    ad.clickThrus = GetFieldInteger(c, h, names::kClickThrusField);
    ad.next = GetFieldBool(c, h, names::kNextField);
    ad.nextAll = GetFieldBool(c, h, names::kNextAllField);
  }
  database_.NextRequest();
  return ad;
}

VOKCode BannerAdTest::RunTag(const std::map<std::string, std::string>& parameters,
                             std::string* page) {
  host_.tag_parameters = parameters;
  VOKString text;
  const VOKCode result = ProcessBannerAdTag(host_.Request(kVOKRequestTag), text);
  database_.NextRequest();
  *page = Std(text);
  return result;
}

VOKCode BannerAdTest::RunAction(const std::map<std::string, std::string>& arguments,
                                std::string* page) {
  host_.arguments.assign(arguments.begin(), arguments.end());
  VOKString text;
  const VOKCode result = ProcessBannerAdAction(host_.Request(kVOKRequestAction), text);
  database_.NextRequest();
  *page = Std(text);
  return result;
}

std::string LinkArgument(const std::string& link, const std::string& name) {
  const std::string key = name + "=";
  std::size_t at = link.find("?" + key);
  if (at == std::string::npos) at = link.find("&" + key);
  if (at == std::string::npos) return "";
  const std::size_t begin = at + 1 + key.size();
  const std::string raw = link.substr(begin, link.find('&', begin) - begin);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      value += static_cast<char>(std::strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      value += raw[i];
    }
  }
  return value;
}

std::vector<std::string> HrefTargets(const std::string& html) {
  std::vector<std::string> targets;
  for (std::size_t at = html.find("href=\""); at != std::string::npos;
       at = html.find("href=\"", at + 1)) {
    const std::size_t begin = at + 6;
    targets.push_back(html.substr(begin, html.find('"', begin) - begin));
  }
  return targets;
}

}  // namespace bannerad_test
