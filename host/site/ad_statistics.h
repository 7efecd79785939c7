// The banner ads' statistics over a range of UTC days, counted from the
// change journal: what the ads page shows and its CSV download holds,
// without their HTML.
#ifndef VOKHOST_SITE_AD_STATISTICS_H_
#define VOKHOST_SITE_AD_STATISTICS_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/journal.h"
#include "site/journal_report.h"

namespace vokhost {

inline constexpr int64_t kDayMs = 86'400'000;

// An ad's record in the banner-ad database, in the site charset.
struct AdInfo {
  std::string name, client, group;
};

// The counts summed over the days of a range.
struct AdSums {
  std::vector<std::string> days;  // every day of the range, oldest first
  std::vector<AdCounts> per_day;  // one per day
  AdCounts total;
  std::map<int64_t, AdCounts> per_ad;
  std::map<std::string, AdCounts> per_client;
};

class AdTally {
 public:
  // Counts only the entries of ad `only_ad` (0: every ad) and of the ads of
  // `client` (empty: every client).
  AdTally(int64_t only_ad, std::string client) : only_ad_(only_ad), client_(std::move(client)) {}

  // Describes ad `id`; the ads come before their entries, as the client
  // filter needs them.
  void AddAd(int64_t id, AdInfo info) { ads_[id] = std::move(info); }
  // Counts one entry of the banner-ad database's journal (see CountAdEntry),
  // and the reason of a change of a counter that was not counted.
  void Count(const db::JournalEntry& entry);

  // The description of ad `id`; an empty one for an ad not described.
  const AdInfo& Ad(int64_t id) const;
  const AdDays& days() const { return days_; }
  // Entries of counters not counted, by reason.
  const std::map<std::string, int64_t>& uncounted_reasons() const { return reasons_; }

  // The counts of each UTC day from from_ms up to to_ms (day boundaries;
  // days without entries count zero), and their sums per ad, per client
  // and in all.
  AdSums Sum(int64_t from_ms, int64_t to_ms) const;

 private:
  const int64_t only_ad_;
  const std::string client_;
  std::map<int64_t, AdInfo> ads_;
  AdDays days_;
  std::map<std::string, int64_t> reasons_;
};

}  // namespace vokhost

#endif  // VOKHOST_SITE_AD_STATISTICS_H_
