// Journal times, text and CSV forms of entries, and ad counts by day.
#include "site/journal_report.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace vokhost {

namespace {

// Converts between epoch milliseconds and UTC text, and turns journal entries into CSV fields,
// single text lines or ad counts. The formatting functions all go through FormatJournalTime, so
// the day keys written by CountAdEntry are the same texts that FormatJournalDay gives a caller for
// that day. Parsing is strict and reports failure by its return value, leaving the caller's number
// untouched. Stored values are optional: the CSV form writes a missing one as an empty field,
// while the text line marks it.
constexpr int64_t kDayMs = 86'400'000;

// Reads exactly `digits` characters at `at`. Too short a text, or a character that is not part of
// the number, fails: "1x" is not read as 1.
bool ReadNumber(std::string_view text, size_t at, size_t digits, int* out) {
  if (at + digits > text.size()) return false;
  auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + digits, *out);
  return ec == std::errc() && end == text.data() + at + digits;
}

std::tm UtcOf(int64_t ms) {
  // Rounds down for times before 1970 too, where plain division would round towards zero. For -1
  // this gives second -1, and together with the 999 ms computed in FormatJournalTime the result is
  // 23:59:59.999 on 31 December 1969.
  std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return tm;
}

std::string Value(const std::optional<std::string>& value, Charset charset) {
  return value ? FromModule(charset, *value) : std::string();
}

// False for a missing, empty or only partly numeric text, so a change to or from such a value is
// never taken for an increase.
bool Number(const std::optional<std::string>& text, int64_t* out) {
  if (!text || text->empty()) return false;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), *out);
  return ec == std::errc() && end == text->data() + text->size();
}

}  // namespace

std::string FormatJournalTime(int64_t ms) {
  std::tm tm = UtcOf(ms);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(((ms % 1000) + 1000) % 1000));
  return text;
}

// The first ten characters are the date as long as the year has four digits. These texts serve as
// the keys of AdDays and sort by date.
std::string FormatJournalDay(int64_t ms) { return FormatJournalTime(ms).substr(0, 10); }

bool ParseJournalTime(std::string_view text, bool day_end, int64_t* ms) {
  // Removed first, so the length checks below see 10, 16 or 19 characters with or without the
  // letter.
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length is tested before positions 4 and 7 are indexed, and the order of the conditions
  // guarantees that.
  if (!ReadNumber(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
      !ReadNumber(text, 5, 2, &month) || !ReadNumber(text, 8, 2, &day)) {
    return false;
  }
  bool date_only = text.size() == 10;
  if (!date_only) {
    // Again length before indexing: 16 characters end at the minute, 19 at the second. An hour
    // alone, as in "2026-12-22T10", is refused.
    if ((text.size() != 16 && text.size() != 19) || (text[10] != 'T' && text[10] != ' ') ||
        text[13] != ':' || !ReadNumber(text, 11, 2, &hour) || !ReadNumber(text, 14, 2, &minute)) {
      return false;
    }
    if (text.size() == 19 && (text[16] != ':' || !ReadNumber(text, 17, 2, &second))) return false;
  }
  // Needed because timegm would otherwise carry an excess over, turning month 13 into January of
  // the next year. Second 60 is let through for leap seconds, and 10:30:60 becomes 10:31:00.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Reads the fields as UTC whatever the local time zone is, and normalises them in place. 31
  // April comes back as 1 May, which the next test notices.
  std::time_t seconds = timegm(&tm);
  if (tm.tm_mday != day) return false;  // 31 April and the like
  *ms = static_cast<int64_t>(seconds) * 1000 + (date_only && day_end ? kDayMs : 0);
  return true;
}

// The names must stay in the order in which JournalCsvFields lists the values, as nothing else
// ties the two together.
std::vector<std::string> JournalCsvHeader() {
  return {"Sequence",  "Time", "Database", "Record",  "Field",    "Old value",
          "New value", "Path", "Login",    "Address", "Uncounted"};
}

std::vector<std::string> JournalCsvFields(const db::JournalEntry& entry, Charset charset) {
  return {std::to_string(entry.sequence),
          FormatJournalTime(entry.time_ms),
          FromModule(charset, entry.database),
          std::to_string(entry.record),
          FromModule(charset, entry.field),
          Value(entry.old_value, charset),
          Value(entry.new_value, charset),
          entry.request.path,
          entry.request.login,
          entry.request.address,
          entry.uncounted};
}

std::string JournalTextLine(const db::JournalEntry& entry, Charset charset) {
  auto shown = [&](const std::optional<std::string>& value) {
    return value ? "\"" + FromModule(charset, *value) + "\"" : std::string("(none)");
  };
  std::string line = FormatJournalTime(entry.time_ms) + " " + FromModule(charset, entry.database) +
                     " #" + std::to_string(entry.record) + " " + FromModule(charset, entry.field) +
                     ": " + shown(entry.old_value) + " -> " + shown(entry.new_value) + " by " +
                     (entry.request.login.empty() ? "-" : entry.request.login) + " from " +
                     (entry.request.address.empty() ? "-" : entry.request.address) + " on " +
                     (entry.request.path.empty() ? "-" : entry.request.path);
  if (!entry.uncounted.empty()) line += " (not counted: " + entry.uncounted + ")";
  // One entry is one line, whatever bytes the values hold.
  std::string out;
  for (char c : line) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up. Those would then fall
    // below 0x20 and be escaped, breaking up accented letters.
    unsigned char u = static_cast<unsigned char>(c);
    // Doubling the backslash keeps the escapes unambiguous: a stored backslash followed by x0D
    // does not look like an escaped carriage return.
    if (c == '\\') {
      out += "\\\\";
    } else if (u < 0x20 || u == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

void AdCounts::Add(const AdCounts& other) {
  impressions += other.impressions;
  clicks += other.clicks;
  uncounted_impressions += other.uncounted_impressions;
  uncounted_clicks += other.uncounted_clicks;
}

void CountAdEntry(const db::JournalEntry& entry, AdDays* days) {
  bool impression = entry.field == "Impressions";
  if (!impression && entry.field != "Click Thrus") return;
  int64_t before = 0, after = 0;
  // Both values must be numbers and the new one larger. This leaves out an added ad (no old
  // value), a deleted one (no new value) and a counter set back to 0.
  if (!Number(entry.old_value, &before) || !Number(entry.new_value, &after) || after <= before) {
    return;
  }
  // operator[] creates the day and the ad when they are missing. It comes after the checks, so an
  // ignored entry leaves no row of zeros behind.
  AdCounts& counts = (*days)[FormatJournalDay(entry.time_ms)][entry.record];
  // The whole increase counts: 9 to 12 adds 3.
  int64_t delta = after - before;
  bool counted = entry.uncounted.empty();
  if (impression) {
    (counted ? counts.impressions : counts.uncounted_impressions) += delta;
  } else {
    (counted ? counts.clicks : counts.uncounted_clicks) += delta;
  }
}

}  // namespace vokhost
