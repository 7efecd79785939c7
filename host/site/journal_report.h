// Reading the change journal for people: times, filters given as texts,
// entries as text lines or CSV, and the banner ads' daily statistics.
#ifndef VOKHOST_SITE_JOURNAL_REPORT_H_
#define VOKHOST_SITE_JOURNAL_REPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/journal.h"
#include "util/charset.h"

namespace vokhost {

// The module databases the reports know by name.
inline constexpr std::string_view kBannerAdsDatabase = "__VOKDB__Banner_Ads__";
inline constexpr std::string_view kCreditBankDatabase = "__VOKDB__Credit_Bank__";

// "2026-12-22T10:57:03.123Z" (UTC).
std::string FormatJournalTime(int64_t ms);
// "2026-12-22" (UTC).
std::string FormatJournalDay(int64_t ms);

// Parses "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (UTC, a
// trailing "Z" allowed) into milliseconds. With `day_end`, a date alone
// means the end of that day (the start of the next), so that a range of
// dates includes its last day. Returns false for anything else.
bool ParseJournalTime(std::string_view text, bool day_end, int64_t* ms);

// The CSV header and one record per entry (RFC 4180); values converted
// from the module's bytes to the site charset.
std::vector<std::string> JournalCsvHeader();
std::vector<std::string> JournalCsvFields(const db::JournalEntry& entry, Charset charset);

// One line: time, database, record, field, old -> new, path, login, address
// and the reason for an uncounted change.
std::string JournalTextLine(const db::JournalEntry& entry, Charset charset);

// Impressions and clicks of one ad on one day, from the journal.
struct AdCounts {
  int64_t impressions = 0;
  int64_t clicks = 0;
  int64_t uncounted_impressions = 0;  // rolled back, not counted
  int64_t uncounted_clicks = 0;
  double Rate() const { return impressions > 0 ? 100.0 * clicks / impressions : 0.0; }
  void Add(const AdCounts& other);
};

// Daily counts per ad: day ("YYYY-MM-DD") -> ad record -> counts.
using AdDays = std::map<std::string, std::map<int64_t, AdCounts>>;

// Adds one journal entry of the banner-ad database to *days: an increase of
// Impressions or Click Thrus of an existing record counts on the entry's
// day (an uncounted entry in the uncounted totals); other entries do not.
void CountAdEntry(const db::JournalEntry& entry, AdDays* days);

}  // namespace vokhost

#endif  // VOKHOST_SITE_JOURNAL_REPORT_H_
