// Counting the banner ads' impressions and clicks from the journal, and
// summing them by day, ad and client.
#include "site/ad_statistics.h"

namespace vokhost {

// Journal entries are counted one by one into days and ads, and a range of those days is summed on
// request. Ads must be added before their entries, or the client filter drops them.
void AdTally::Count(const db::JournalEntry& entry) {
  if (only_ad_ != 0 && entry.record != only_ad_) return;
  if (!client_.empty() && Ad(entry.record).client != client_) return;
  CountAdEntry(entry, &days_);
  if (!entry.uncounted.empty() && (entry.field == "Impressions" || entry.field == "Click Thrus")) {
    ++reasons_[entry.uncounted];
  }
}

const AdInfo& AdTally::Ad(int64_t id) const {
  static const AdInfo kUnknown;
  auto found = ads_.find(id);
  return found != ads_.end() ? found->second : kUnknown;
}

// The end is exclusive: three days from from_ms give three rows, empty days included.
AdSums AdTally::Sum(int64_t from_ms, int64_t to_ms) const {
  AdSums sums;
  for (int64_t day = from_ms; day < to_ms; day += kDayMs) {
    std::string label = FormatJournalDay(day);
    AdCounts sum;
    auto found = days_.find(label);
    if (found != days_.end()) {
      for (const auto& [id, counts] : found->second) {
        sum.Add(counts);
        sums.per_ad[id].Add(counts);
        // Ads without a description share the client "".
        sums.per_client[Ad(id).client].Add(counts);
      }
    }
    sums.total.Add(sum);
    sums.days.push_back(std::move(label));
    sums.per_day.push_back(sum);
  }
  return sums;
}

}  // namespace vokhost
