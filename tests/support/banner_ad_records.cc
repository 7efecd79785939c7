// Test support shared by the banner-ad and administration tests.
#include "support/banner_ad_records.h"

#include <gtest/gtest.h>

#include "core/host_bridge.h"
#include "core/vocabulary.h"

namespace banner_ad_test {

namespace names = vocabulary::banner_ad_db;

// Opens the banner-ad database for a test and moves whole ads in and out of it, one field at a
// time, through the module's database layer. Store supplies the context and open handle that the
// two record functions need; one fills a new record and then adds it, the other selects a record
// by identifier and then reads it. Both name the same fourteen fields, so a field added to Ad
// belongs in both. Text comes back as a copy made by length, so it may hold NUL bytes.
std::string Std(const VOKString& text) { return std::string(text.Text(), text.Length()); }

// The connection comes before the database that is opened through it. EXPECT is used because
// ASSERT cannot return from a constructor, so a test goes on after a failed open.
Store::Store(VOKContext* context) : context_(context) {
  EXPECT_EQ(OpenDatabaseConnection(context_, "", "", ""), kVOKOk);
  EXPECT_EQ(OpenDatabase(context_, &handle_, names::kDatabaseName, kVOKOpenRecords), kVOKOk);
}

// Closes in the reverse order of opening.
Store::~Store() {
  CloseDatabase(context_, &handle_);
  CloseDatabaseConnection(context_);
}

void AddAdRecord(VOKContext* c, const VOKDatabaseHandle* h, const Ad& ad) {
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
  // Passed with its length, so HTML with a NUL byte inside is handed over whole; the c_str()
  // fields above end at their first NUL.
  SetFieldText(c, h, names::kHtmlCodeField,
               VOKString(ad.html.data(), static_cast<std::uint32_t>(ad.html.size())));
  SetFieldInteger(c, h, names::kImpressionsField, ad.impressions);
  SetFieldInteger(c, h, names::kClickThrusField, ad.clickThrus);
  SetFieldBool(c, h, names::kNextField, ad.next);
  SetFieldBool(c, h, names::kNextAllField, ad.nextAll);
  EXPECT_EQ(AddRecord(c, h), kVOKOk);
}

Ad ReadAdRecord(VOKContext* c, const VOKDatabaseHandle* h, std::uint32_t id) {
  Ad ad;
  // Run afresh, so that a selection left by an earlier search does not decide whether id is found.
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
  return ad;
}

}  // namespace banner_ad_test
