// Tests of the banner ads' statistics apart from their page: the filters,
// the reasons of changes not counted, and the sums over a range of days.
#include "site/ad_statistics.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

constexpr int64_t kDay0 = 1'800'000'000'000 - 1'800'000'000'000 % kDayMs;  // 2027-01-15

db::JournalEntry Change(int64_t record, int day, const char* field, const char* before,
                        const char* after, const char* uncounted = "") {
  db::JournalEntry entry;
  entry.time_ms = kDay0 + day * kDayMs + 1000;
  entry.record = record;
  entry.field = field;
  entry.old_value = before;
  entry.new_value = after;
  entry.uncounted = uncounted;
  return entry;
}

// Ads 1 and 3 of client A, 2 of client B; ad 9 is in the journal only.
AdTally Tally(int64_t only_ad, std::string client) {
  AdTally tally(only_ad, std::move(client));
  tally.AddAd(1, {"One", "A", "g"});
  tally.AddAd(2, {"Two", "B", "g"});
  tally.AddAd(3, {"Three", "A", "h"});
  for (const db::JournalEntry& entry : {
           Change(1, 0, "Impressions", "0", "3"), Change(2, 0, "Click Thrus", "0", "1"),
           Change(2, 0, "Impressions", "1", "5", "prefetch"),
           Change(2, 0, "Ad Name", "x", "y", "prefetch"), Change(9, 1, "Impressions", "0", "1"),
           Change(3, 2, "Impressions", "10", "12"),
           Change(3, 5, "Impressions", "12", "13"),  // after the range summed below
       }) {
    tally.Count(entry);
  }
  return tally;
}

TEST(AdStatisticsTest, EveryDayOfTheRangeIsSummedPerDayAdAndClient) {
  AdTally tally = Tally(0, "");
  AdSums sums = tally.Sum(kDay0, kDay0 + 3 * kDayMs);
  ASSERT_EQ(sums.days, (std::vector<std::string>{"2027-01-15", "2027-01-16", "2027-01-17"}));
  ASSERT_EQ(sums.per_day.size(), 3u);
  EXPECT_EQ(sums.per_day[0].impressions, 3);
  EXPECT_EQ(sums.per_day[0].clicks, 1);
  EXPECT_EQ(sums.per_day[0].uncounted_impressions, 4);
  EXPECT_EQ(sums.per_day[1].impressions, 1);
  EXPECT_EQ(sums.per_day[2].impressions, 2);
  EXPECT_EQ(sums.total.impressions, 6);
  EXPECT_EQ(sums.total.clicks, 1);
  EXPECT_EQ(sums.per_ad.size(), 4u);
  EXPECT_EQ(sums.per_ad[3].impressions, 2);
  EXPECT_EQ(sums.per_client["A"].impressions, 5);
  EXPECT_EQ(sums.per_client["B"].clicks, 1);
  EXPECT_EQ(sums.per_client[""].impressions, 1);  // an ad no longer described
  EXPECT_EQ(tally.Ad(9).name, "");
  // The days outside the sum stay in the daily counts (the CSV's rows).
  EXPECT_EQ(tally.days().size(), 4u);
}

TEST(AdStatisticsTest, TheFiltersKeepOneAdOrOneClient) {
  struct Case {
    int64_t only_ad;
    const char* client;
    int64_t impressions, clicks, prefetch_reasons;
  } cases[] = {
      {0, "", 7, 1, 1},  {1, "", 3, 0, 0},  {2, "", 0, 1, 1}, {0, "A", 6, 0, 0},
      {0, "B", 0, 1, 1}, {1, "B", 0, 0, 0}, {9, "", 1, 0, 0},
  };
  for (const Case& c : cases) {
    AdTally tally = Tally(c.only_ad, c.client);
    AdSums sums = tally.Sum(kDay0, kDay0 + 10 * kDayMs);
    EXPECT_EQ(sums.total.impressions, c.impressions) << c.only_ad << " " << c.client;
    EXPECT_EQ(sums.total.clicks, c.clicks) << c.only_ad << " " << c.client;
    auto reason = tally.uncounted_reasons().find("prefetch");
    int64_t reasons = reason == tally.uncounted_reasons().end() ? 0 : reason->second;
    EXPECT_EQ(reasons, c.prefetch_reasons) << c.only_ad << " " << c.client;
  }
}

}  // namespace
}  // namespace vokhost
