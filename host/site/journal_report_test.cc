// Journal times, the text line of an entry and the ad counts by day.
#include "site/journal_report.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

// Checks the report functions on hand-made values, with no store or engine involved. Times are
// parsed and formatted back, so a case fails if either direction is off. Entries are built field
// by field and then rendered or counted, with expected texts written out in full. The fixed moment
// 1'800'000'000'000 ms, which is 2027-01-15T08:00:00 UTC, keeps the results independent of the
// clock and the local time zone.
TEST(JournalReportTest, TimesParseAndFormatInUtc) {
  struct Case {
    const char* text;
    // Matters only for a bare date: the second case moves to the next midnight, while the third,
    // which has a time, stays as it is.
    bool day_end;
    bool ok;
    const char* formatted;
  } cases[] = {
      {"2026-12-22", false, true, "2026-12-22T00:00:00.000Z"},
      {"2026-12-22", true, true, "2026-12-23T00:00:00.000Z"},
      {"2026-12-22T10:30", true, true, "2026-12-22T10:30:00.000Z"},
      {"2026-12-22 10:30:15Z", false, true, "2026-12-22T10:30:15.000Z"},
      {"2026-02-30", false, false, ""},
      {"2026-12-22T25:00", false, false, ""},
      {"22.12.2026", false, false, ""},
      {"2026-12-22T10", false, false, ""},
      {"", false, false, ""},
  };
  for (const Case& c : cases) {
    int64_t ms = -1;
    EXPECT_EQ(ParseJournalTime(c.text, c.day_end, &ms), c.ok) << c.text;
    // The result is looked at only after a successful parse, as a failed one gives no time to
    // format.
    if (c.ok) {
      EXPECT_EQ(FormatJournalTime(ms), c.formatted) << c.text;
    }
  }
  EXPECT_EQ(FormatJournalTime(1'800'000'000'123), "2027-01-15T08:00:00.123Z");
  EXPECT_EQ(FormatJournalDay(1'800'000'000'123), "2027-01-15");
}

// The note holds what can go wrong in a line: a letter outside ASCII, a line break and a
// backslash.
TEST(JournalReportTest, AnEntryIsOneLineWithItsValuesInTheSiteCharset) {
  db::JournalEntry entry;
  entry.time_ms = 1'800'000'000'000;
  entry.database = "Bank";
  entry.record = 7;
  entry.field = "Note";
  // The letter is a single Latin-1 byte here. The UTF-8 line must show it as two bytes, the
  // Latin-1 line unchanged.
  entry.old_value = "caf\xE9";
  entry.new_value = "two\r\nlines\\";
  entry.request = {"/p.html", "alice", "10.0.0.1"};
  entry.uncounted = "repeated click";
  EXPECT_EQ(JournalTextLine(entry, Charset::kUtf8),
            "2027-01-15T08:00:00.000Z Bank #7 Note: \"caf\xC3\xA9\" -> \"two\\x0D\\x0Alines\\\\\" "
            "by alice from 10.0.0.1 on /p.html (not counted: repeated click)");
  // The same entry again without its optional parts: a missing value becomes (none), an empty
  // login a dash, and the bracketed reason disappears.
  entry.new_value.reset();
  entry.request.login.clear();
  entry.uncounted.clear();
  EXPECT_EQ(JournalTextLine(entry, Charset::kLatin1),
            "2027-01-15T08:00:00.000Z Bank #7 Note: \"caf\xE9\" -> (none) by - from 10.0.0.1 on "
            "/p.html");
}

// Every case feeds one entry and states all four counters, so an increase that lands in the wrong
// one fails as well.
TEST(JournalReportTest, IncreasesOfTheCountersCountOnTheirDay) {
  struct Case {
    const char* field;
    std::optional<std::string> old_value, new_value;
    const char* uncounted;
    int64_t impressions, clicks, uncounted_impressions, uncounted_clicks;
  } cases[] = {
      {"Impressions", "4", "5", "", 1, 0, 0, 0},
      {"Click Thrus", "0", "1", "", 0, 1, 0, 0},
      {"Click Thrus", "1", "2", "repeated click", 0, 0, 0, 1},
      {"Impressions", "9", "12", "prefetch", 0, 0, 3, 0},
      {"Impressions", std::nullopt, "100", "", 0, 0, 0, 0},  // an added ad
      {"Impressions", "5", "0", "", 0, 0, 0, 0},             // reset by an administrator
      {"Impressions", "5", std::nullopt, "", 0, 0, 0, 0},    // a deleted ad
      {"Ad Name", "1", "2", "", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    db::JournalEntry entry;
    entry.time_ms = 1'800'000'000'000;
    entry.record = 3;
    entry.field = c.field;
    entry.old_value = c.old_value;
    entry.new_value = c.new_value;
    entry.uncounted = c.uncounted;
    // Fresh for each case, so counts do not add up across them.
    AdDays days;
    CountAdEntry(entry, &days);
    // For an entry that was ignored, operator[] creates zero counts here, so these cases need no
    // separate path.
    AdCounts counts = days["2027-01-15"][3];
    EXPECT_EQ(counts.impressions, c.impressions) << c.field << " " << c.uncounted;
    EXPECT_EQ(counts.clicks, c.clicks) << c.field << " " << c.uncounted;
    EXPECT_EQ(counts.uncounted_impressions, c.uncounted_impressions) << c.field;
    EXPECT_EQ(counts.uncounted_clicks, c.uncounted_clicks) << c.field;
  }
}

}  // namespace
}  // namespace vokhost
