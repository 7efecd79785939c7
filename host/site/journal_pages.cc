// The host's journal pages: /_vokhost/journal (every change, paged, or one
// credit-bank user's balance history) and /_vokhost/ads (impressions,
// clicks and click-through rates of the banner ads by day, with a chart
// and a CSV download). Both only read; they take their filters from the
// query string.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>

#include "db/csv.h"
#include "site/admin_frame.h"
#include "site/journal_report.h"
#include "site/line_chart.h"
#include "site/site.h"
#include "util/html.h"
#include "util/url.h"

namespace vokhost {

namespace {

// Turns query arguments into a journal filter, scans the store through engine_ and renders the
// result as HTML or CSV. Both handlers parse first and put a mistake into one `problem` text,
// which keeps the CSV branch from running and ends the HTML page right after its filter form. A
// `kept` list of names and values carries the current filters into the paging, narrowing and
// download links. Stored texts are in the module's bytes: FromModule converts them for display,
// and the database, field and user filters go through ToModule before they are compared with
// stored bytes.
constexpr int64_t kPageSize = 100;
// Milliseconds in a UTC day. Epoch times that are multiples of this value are UTC midnights, which
// the rounding in AdsPage relies on.
constexpr int64_t kDayMs = 86'400'000;
// Bounds the day loop, the chart points and the by-day table of AdsPage, since a row is made for
// every day of the range, even an empty one.
constexpr int kMaxDays = 800;

// Takes the first value of the name. An absent argument and an empty one both come back as an
// empty string, so code that must tell them apart calls FindArgument itself, as JournalPage does
// for the login.
std::string Arg(const Arguments& args, std::string_view name) {
  const std::string* value = FindArgument(args, name, 0);
  return value ? *value : std::string();
}

// Accepts a whole non-negative decimal number and nothing around it: "12" passes, while "", "12x",
// "-3" and a value beyond int64_t fail. On failure *out may already have been overwritten ("12x"
// leaves 12), so callers must not use it unless true is returned.
bool ParseCount(const std::string& text, int64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && *out >= 0;
}

// The body must already be in the given charset, because the header only announces it. The name is
// put between quotes without escaping, so pass plain literals, as the callers here do.
HttpResponse CsvFile(Charset charset, const std::string& name, std::string body) {
  HttpResponse response;
  response.headers.emplace_back("Content-Type",
                                "text/csv; charset=" + std::string(CharsetName(charset)));
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  // The export reflects the store at the time of the request, so no cache may keep a copy.
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body = std::move(body);
  return response;
}

// The rate is already a percentage, as AdCounts::Rate returns it: 1 click on 3 impressions gives
// 33.33. No percent sign is added, because the CSV and table headings carry it.
std::string Percent(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", rate);
  return text;
}

// page with the non-empty filters of `keep` as its query string.
std::string Link(const std::string& page,
                 const std::vector<std::pair<std::string, std::string>>& keep) {
  // The first value that is written gets '?' and later ones '&', whichever entries are skipped: an
  // empty source followed by ad 7 on /_vokhost/ads gives "/_vokhost/ads?ad=7". Only values are
  // encoded, so names must be plain literals. The result still needs HtmlEscape inside an
  // attribute because of the '&'.
  std::string link = page;
  char separator = '?';
  for (const auto& [name, value] : keep) {
    if (value.empty()) continue;
    link += separator + name + "=" + UrlEncode(value, "/");
    separator = '&';
  }
  return link;
}

// The data-source choice shared by both pages' forms.
std::string SourceField(const Config& config, const std::string& chosen) {
  // Without configured sources there is nothing to choose, so the form has no source field and the
  // argument stays empty, which stands for the embedded store.
  if (config.data_sources.empty()) return "";
  std::string html = "<label>Store <select name=\"source\"><option value=\"\">embedded</option>";
  for (const db::DataSource& source : config.data_sources) {
    // These options have no value attribute, so the browser submits their text, the source name.
    // That is the same string that is compared with `chosen` when the next page is drawn.
    html += "<option" + std::string(source.name == chosen ? " selected" : "") + ">" +
            HtmlEscape(source.name) + "</option>";
  }
  return html + "</select></label>\n";
}

// Only the value is escaped, since it comes from the query string. Label, name and placeholder go
// into the markup as they are and must be literals.
std::string Input(const char* label, const char* name, const std::string& value,
                  const char* placeholder = "") {
  return "<label>" + std::string(label) + " <input name=\"" + name + "\" value=\"" +
         HtmlEscape(value) + "\" placeholder=\"" + placeholder + "\"></label>\n";
}

}  // namespace

// Runs in a fixed order: parse the filters, resolve a user to account records, answer a CSV
// request, then draw the form and one page of entries. The CSV branch has to come before the page
// limit and offset are put into the filter, or a download would hold a single page.
HttpResponse Site::JournalPage(const Arguments& args) {
  const Charset charset = config_.charset;
  std::string source = Arg(args, "source"), user = Arg(args, "user");
  std::string since = Arg(args, "since"), until = Arg(args, "until");
  std::string record_text = Arg(args, "record"), page_text = Arg(args, "page");
  db::JournalFilter filter;
  filter.database = ToModule(charset, Arg(args, "database"));
  filter.field = ToModule(charset, Arg(args, "field"));
  // Set only when the argument is present, so that "no login filter" and "login is the empty
  // string" stay different values of the optional.
  if (const std::string* login = FindArgument(args, "login", 0)) filter.login = *login;
  std::string problem;
  if (!since.empty() && !ParseJournalTime(since, false, &filter.from_ms)) {
    problem = "The time \"since\" is not of the form 2026-12-22 or 2026-12-22T10:30.";
  }
  // The true argument makes a bare date mean the end of that day: until=2026-12-31 becomes
  // midnight of 1 January, so the last day is included.
  if (!until.empty() && !ParseJournalTime(until, true, &filter.to_ms)) {
    problem = "The time \"until\" is not of the form 2026-12-22 or 2026-12-22T10:30.";
  }
  int64_t record = 0;
  if (!record_text.empty()) {
    if (ParseCount(record_text, &record)) {
      filter.records.push_back(record);
    } else {
      problem = "The record must be a record number.";
    }
  }
  int64_t page = 1;
  // A bad page number is no error and shows the first page. The explicit reset is needed because
  // ParseCount may have stored a partial number, such as 5 for "5x".
  if (!page_text.empty() && (!ParseCount(page_text, &page) || page < 1)) page = 1;

  // A credit-bank user: the Credits of each of their accounts.
  std::map<int64_t, std::string> groups;
  if (!user.empty()) {
    std::string error;
    // Converted once to the module's bytes, so the comparison in the callback is a plain byte
    // comparison with the stored user name.
    std::string wanted = ToModule(charset, user);
    bool ok = engine_->ReadRecords(
        source, kCreditBankDatabase, {"Username", "Group"},
        [&](int64_t id, const std::vector<std::string>& texts) {
          // The texts arrive in the order of the requested fields: 0 is Username, 1 is Group.
          // Several accounts may share a user name, one per group, and all of them are collected
          // under their record ids. The group stays in module bytes until it is printed.
          if (texts[0] == wanted) groups[id] = texts[1];
        },
        &error);
    if (!ok) problem = error + ".";
    // A user replaces whatever database and field were asked for. The field is then dropped from
    // `kept` as well. An empty record list means no restriction on records, which would show the
    // balances of all accounts, hence the impossible record added below when nothing was found.
    filter.database = std::string(kCreditBankDatabase);
    filter.field = "Credits";
    for (const auto& [id, group] : groups) filter.records.push_back(id);
    if (groups.empty()) filter.records.push_back(-1);  // no account: no entry
  }

  std::vector<std::pair<std::string, std::string>> kept = {
      {"source", source},
      {"user", user},
      {"database", Arg(args, "database")},
      {"record", record_text},
      {"field", user.empty() ? Arg(args, "field") : ""},
      {"since", since},
      {"until", until}};
  // Added only when present, so the links keep the login filter that produced this page.
  if (filter.login) kept.emplace_back("login", *filter.login);

  // With a problem this branch is skipped even when CSV was asked for, so the reader gets the form
  // and the message instead of a file.
  if (Arg(args, "format") == "csv" && problem.empty()) {
    std::string body;
    db::AppendCsvRecord(JournalCsvHeader(), &body);
    std::string error;
    // The rows are collected in memory before any response exists. A read that fails halfway can
    // therefore still become an error page rather than a truncated file.
    if (!engine_->ReadJournal(
            source, filter,
            [&](const db::JournalEntry& entry) {
              db::AppendCsvRecord(JournalCsvFields(entry, charset), &body);
              return true;
            },
            &error)) {
      return MessagePage(500, "The journal could not be read", error + ".");
    }
    return CsvFile(charset, user.empty() ? "journal.csv" : "balance-history.csv", std::move(body));
  }

  std::string title = user.empty() ? "Change journal" : "Balance history of " + user;
  std::string c =
      "<p><a href=\"/_vokhost/\">Back to the status page</a> &middot; <a "
      "href=\"/_vokhost/ads\">Ad statistics</a></p>\n<form method=\"get\" "
      "action=\"/_vokhost/journal\" class=\"vh-filter\">\n" +
      SourceField(config_, source) + Input("Credit-bank user", "user", user) +
      Input("Database", "database", Arg(args, "database"), "__VOKDB__Banner_Ads__") +
      Input("Record", "record", record_text) + Input("Field", "field", Arg(args, "field")) +
      Input("Login", "login", filter.login.value_or("")) +
      Input("Since", "since", since, "2026-12-01") + Input("Until", "until", until, "2026-12-31") +
      "<input type=\"submit\" value=\"Show\">\n</form>\n";
  // Returns after the form, which still holds the submitted values, so the reader can correct
  // them. The journal is not read with a filter that was only partly understood.
  if (!problem.empty()) {
    c += "<p class=\"vh-problem\"><strong>" + HtmlEscape(problem) + "</strong></p>\n";
    return HtmlPage(charset, title, c);
  }
  if (!user.empty()) {
    c += groups.empty()
             ? "<p>No credit-bank account has the user name " + HtmlEscape(user) + ".</p>\n"
             : "<p>Every change of the Credits of " + HtmlEscape(user) + "'s accounts (" +
                   std::to_string(groups.size()) + "), newest first.</p>\n";
  }
  filter.newest_first = true;
  filter.limit = kPageSize + 1;  // one more tells whether a next page exists
  // Pages count from 1: page 3 skips 200 entries.
  filter.offset = (page - 1) * kPageSize;
  std::vector<db::JournalEntry> entries;
  std::string error;
  if (!engine_->ReadJournal(
          source, filter,
          [&](const db::JournalEntry& entry) {
            entries.push_back(entry);
            return true;
          },
          &error)) {
    return MessagePage(500, "The journal could not be read", error + ".");
  }
  // With 101 entries read, the last one only proves that an older page exists. It is dropped here
  // and appears as the first row of that page.
  bool more = entries.size() > static_cast<size_t>(kPageSize);
  if (more) entries.pop_back();
  // A missing value is shown as an emphasised "none", so it cannot be mistaken for an empty
  // string, which leaves the cell blank.
  auto value = [&](const std::optional<std::string>& v) {
    return v ? HtmlEscape(FromModule(charset, *v)) : std::string("<em>none</em>");
  };
  c += "<table class=\"vh\" id=\"journal\">\n<tr><th>Time (UTC)</th>";
  c += user.empty() ? "<th>Database</th><th>Record</th><th>Field</th>" : "<th>Group</th>";
  c += "<th>Old value</th><th>New value</th><th>Login</th><th>Address</th><th>Path</th><th>Not "
       "counted</th></tr>\n";
  for (const db::JournalEntry& e : entries) {
    c += "<tr><td>" + FormatJournalTime(e.time_ms) + "</td>";
    // For a user the database and field are the same in every row, so the table shows the
    // account's group instead. The heading row above makes the same choice, and the two must stay
    // in step.
    if (user.empty()) {
      c += "<td>" + HtmlEscape(FromModule(charset, e.database)) + "</td><td><a href=\"" +
           HtmlEscape(Link("/_vokhost/journal", {{"source", source},
                                                 {"database", FromModule(charset, e.database)},
                                                 {"record", std::to_string(e.record)}})) +
           "\">" + std::to_string(e.record) + "</a></td><td>" +
           HtmlEscape(FromModule(charset, e.field)) + "</td>";
    } else {
      c += "<td>" + HtmlEscape(FromModule(charset, groups[e.record])) + "</td>";
    }
    c += "<td>" + value(e.old_value) + "</td><td>" + value(e.new_value) + "</td><td>" +
         HtmlEscape(e.request.login) + "</td><td>" + HtmlEscape(e.request.address) + "</td><td>" +
         HtmlEscape(e.request.path) + "</td><td>" + HtmlEscape(e.uncounted) + "</td></tr>\n";
  }
  c += "</table>\n";
  if (entries.empty()) c += "<p>No entry matches.</p>\n";
  c += "<p>";
  if (page > 1) {
    // The page number is added to a copy, so `kept` itself never holds one. The CSV link below
    // therefore covers all matches, not just this page.
    auto previous = kept;
    previous.emplace_back("page", std::to_string(page - 1));
    c += "<a rel=\"prev\" href=\"" + HtmlEscape(Link("/_vokhost/journal", previous)) +
         "\">Newer</a> ";
  }
  c += "Page " + std::to_string(page);
  if (more) {
    auto next = kept;
    next.emplace_back("page", std::to_string(page + 1));
    c += " <a rel=\"next\" href=\"" + HtmlEscape(Link("/_vokhost/journal", next)) + "\">Older</a>";
  }
  auto csv = kept;
  csv.emplace_back("format", "csv");
  c += " &middot; <a href=\"" + HtmlEscape(Link("/_vokhost/journal", csv)) +
       "\">Download as CSV</a></p>\n";
  return HtmlPage(charset, title, c);
}

// Reads the ads first and the journal second, because the client filter and the tables look up the
// ad of each entry. The journal is reduced to counts per day and ad while it is read. The CSV
// prints those counts directly, and the HTML page sums them once more by day, ad and client.
HttpResponse Site::AdsPage(const Arguments& args) {
  const Charset charset = config_.charset;
  std::string source = Arg(args, "source"), client = Arg(args, "client");
  std::string from = Arg(args, "from"), to = Arg(args, "to"), ad_text = Arg(args, "ad");
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  int64_t today = now - now % kDayMs;
  // The default range is 30 UTC days: the 29 before today and today itself. to_ms is exclusive, so
  // it is the coming midnight. ParseJournalTime writes its result only on success, so these
  // defaults also survive a bad argument.
  int64_t from_ms = today - 29 * kDayMs, to_ms = today + kDayMs;
  std::string problem;
  if (!from.empty() && !ParseJournalTime(from, false, &from_ms)) {
    problem = "The first day is not of the form 2026-12-01.";
  }
  if (!to.empty() && !ParseJournalTime(to, true, &to_ms)) {
    problem = "The last day is not of the form 2026-12-31.";
  }
  // Widens the range to whole days, because the statistics are kept by day. A start of
  // 2026-12-01T10:30 moves back to midnight.
  from_ms -= from_ms % kDayMs;
  // An end of 2026-12-31T10:30 moves up to midnight of 1 January. A bare date is already there
  // through day_end and is left alone; without the test it would gain a day.
  if (to_ms % kDayMs != 0) to_ms += kDayMs - to_ms % kDayMs;
  // Checked after the rounding, on the days that will really be shown. From and to on the same
  // date give one day and pass.
  if (problem.empty() && (to_ms <= from_ms || (to_ms - from_ms) / kDayMs > kMaxDays)) {
    problem = "The range must run forward and span at most " + std::to_string(kMaxDays) + " days.";
  }
  // Zero stands for "all ads", in the filter below as well as in the summary line.
  int64_t only_ad = 0;
  if (!ad_text.empty() && !ParseCount(ad_text, &only_ad))
    problem = "The ad must be a record number.";

  // What the tables show about an ad. The texts are converted to the site charset when stored, so
  // they can be printed and compared with the `client` argument directly.
  struct Ad {
    std::string name, client, group;
  };
  // Looked up with operator[] from here on. A journal entry whose record is no longer in the
  // database gets an Ad with empty texts, so its counts still appear, under no name and no client.
  std::map<int64_t, Ad> ads;
  AdDays days;
  std::map<std::string, int64_t> reasons;
  std::string error;
  if (problem.empty()) {
    bool ok = engine_->ReadRecords(
        source, kBannerAdsDatabase, {"Ad Name", "Client", "Group"},
        [&](int64_t id, const std::vector<std::string>& t) {
          ads[id] =
              Ad{FromModule(charset, t[0]), FromModule(charset, t[1]), FromModule(charset, t[2])};
        },
        &error);
    db::JournalFilter filter;
    filter.database = std::string(kBannerAdsDatabase);
    filter.from_ms = from_ms;
    filter.to_ms = to_ms;
    // The journal is read only if the ads could be read. `ok` and `error` then describe whichever
    // read failed first.
    ok = ok && engine_->ReadJournal(
                   source, filter,
                   [&](const db::JournalEntry& entry) {
                     // Returning true goes on to the next entry, so an entry that is filtered out
                     // does not end the scan.
                     if (only_ad != 0 && entry.record != only_ad) return true;
                     if (!client.empty() && ads[entry.record].client != client) return true;
                     CountAdEntry(entry, &days);
                     if (!entry.uncounted.empty() &&
                         (entry.field == "Impressions" || entry.field == "Click Thrus")) {
                       // Counts journal entries, not the amount of the increase. A rolled-back
                       // change of Impressions from 9 to 12 adds 1 here and 3 to the uncounted
                       // impressions.
                       ++reasons[entry.uncounted];
                     }
                     return true;
                   },
                   &error);
    if (!ok) problem = error + ".";
  }

  // The order matters: code below uses positions 1 and 2 for the days, 3 for the ad and 4 for the
  // client. The "to" value is the last day included, one day before the exclusive to_ms, so
  // submitting the form again gives the same range.
  std::vector<std::pair<std::string, std::string>> kept = {{"source", source},
                                                           {"from", FormatJournalDay(from_ms)},
                                                           {"to", FormatJournalDay(to_ms - kDayMs)},
                                                           {"ad", ad_text},
                                                           {"client", client}};

  if (Arg(args, "format") == "csv" && problem.empty()) {
    std::string body;
    db::AppendCsvRecord({"Day", "Ad", "Ad Name", "Client", "Group", "Impressions", "Clicks",
                         "Click-through rate (%)", "Impressions not counted", "Clicks not counted"},
                        &body);
    // Rows come out by day and then by ad number, because the maps are ordered and YYYY-MM-DD
    // texts sort by date. Unlike the HTML page, days without counts have no row.
    for (const auto& [day, per_ad] : days) {
      for (const auto& [id, n] : per_ad) {
        const Ad& ad = ads[id];
        db::AppendCsvRecord(
            {day, std::to_string(id), ad.name, ad.client, ad.group, std::to_string(n.impressions),
             std::to_string(n.clicks), Percent(n.Rate()), std::to_string(n.uncounted_impressions),
             std::to_string(n.uncounted_clicks)},
            &body);
      }
    }
    return CsvFile(charset, "ad-statistics.csv", std::move(body));
  }

  std::string c =
      "<p><a href=\"/_vokhost/\">Back to the status page</a> &middot; <a "
      "href=\"/_vokhost/journal\">Change journal</a></p>\n<form method=\"get\" "
      "action=\"/_vokhost/ads\" class=\"vh-filter\">\n" +
      SourceField(config_, source) + Input("From", "from", kept[1].second) +
      Input("To", "to", kept[2].second) + Input("Client", "client", client) +
      Input("Ad", "ad", ad_text) + "<input type=\"submit\" value=\"Show\">\n</form>\n";
  // Also covers a failed read, so counts gathered before the failure are not shown as if they were
  // complete.
  if (!problem.empty()) {
    c += "<p class=\"vh-problem\"><strong>" + HtmlEscape(problem) + "</strong></p>\n";
    return HtmlPage(charset, "Ad statistics", c);
  }

  // Every day of the range, the empty ones too.
  std::vector<std::string> labels;
  std::vector<AdCounts> per_day;
  AdCounts total;
  std::map<int64_t, AdCounts> per_ad;
  std::map<std::string, AdCounts> per_client;
  // to_ms is exclusive and both ends are midnights, so there is one pass per day. The label comes
  // from the same function that made the keys of `days`, which is why the lookup matches.
  for (int64_t day = from_ms; day < to_ms; day += kDayMs) {
    std::string label = FormatJournalDay(day);
    AdCounts sum;
    auto found = days.find(label);
    if (found != days.end()) {
      for (const auto& [id, n] : found->second) {
        // Sums are kept as counts, and rates are derived from them only when printed. Days with 1
        // click on 1 impression and 1 on 99 give 2 of 100, or 2.00 %, not the average of the two
        // daily rates.
        sum.Add(n);
        per_ad[id].Add(n);
        per_client[ads[id].client].Add(n);
      }
    }
    total.Add(sum);
    labels.push_back(label);
    per_day.push_back(sum);
  }
  // Clicks get the right axis with a scale of their own, so that a small number of clicks is not
  // flattened beside many impressions. The values are filled from per_day and line up with
  // `labels` by index.
  std::vector<ChartSeries> series(2);
  series[0] = {"Impressions", "#1f77b4", {}, false};
  series[1] = {"Clicks", "#d62728", {}, true};
  for (const AdCounts& n : per_day) {
    series[0].values.push_back(static_cast<double>(n.impressions));
    series[1].values.push_back(static_cast<double>(n.clicks));
  }
  // Gives the five counts as four cells, in the order of `heads` below. The three tables share
  // both, so a change to one needs the same change to the other.
  auto cells = [](const AdCounts& n) {
    return "<td>" + std::to_string(n.impressions) + "</td><td>" + std::to_string(n.clicks) +
           "</td><td>" + Percent(n.Rate()) + "</td><td>" + std::to_string(n.uncounted_impressions) +
           " / " + std::to_string(n.uncounted_clicks) + "</td>";
  };
  const std::string heads =
      "<th>Impressions</th><th>Clicks</th><th>Click-through rate (%)</th><th>Not counted "
      "(impressions / clicks)</th>";
  c += "<p>From " + kept[1].second + " to " + kept[2].second + " (UTC days)" +
       (only_ad != 0 ? ", ad " + std::to_string(only_ad) : std::string()) +
       (client.empty() ? std::string() : ", client " + HtmlEscape(client)) + ": <strong>" +
       std::to_string(total.impressions) + "</strong> impressions, <strong>" +
       std::to_string(total.clicks) + "</strong> clicks, click-through rate " +
       Percent(total.Rate()) + " %.</p>\n";
  c += LineChartSvg(labels, series);
  auto csv = kept;
  csv.emplace_back("format", "csv");
  c += "<p><a href=\"" + HtmlEscape(Link("/_vokhost/ads", csv)) +
       "\">Download as CSV</a> (one row per day and ad)</p>\n";

  c += "<h2>By ad</h2>\n<table class=\"vh\" "
       "id=\"by-ad\">\n<tr><th>Ad</th><th>Name</th><th>Client</th><th>Group</th>" +
       heads + "</tr>\n";
  for (const auto& [id, n] : per_ad) {
    const Ad& ad = ads[id];
    auto only = kept;
    // Replaces just the ad, so the link narrows the page while the days, source and client stay.
    only[3].second = std::to_string(id);
    c += "<tr><td><a href=\"" + HtmlEscape(Link("/_vokhost/ads", only)) + "\">" +
         std::to_string(id) + "</a></td><td>" + HtmlEscape(ad.name) + "</td><td>" +
         HtmlEscape(ad.client) + "</td><td>" + HtmlEscape(ad.group) + "</td>" + cells(n) +
         "</tr>\n";
  }
  c += "<tr><th colspan=\"4\">Total</th>" + cells(total) + "</tr>\n</table>\n";

  c += "<h2>By client</h2>\n<table class=\"vh\" id=\"by-client\">\n<tr><th>Client</th>" + heads +
       "</tr>\n";
  for (const auto& [name, n] : per_client) {
    auto only = kept;
    only[4].second = name;
    c += "<tr><td><a href=\"" + HtmlEscape(Link("/_vokhost/ads", only)) + "\">" +
         HtmlEscape(name.empty() ? "(none)" : name) + "</a></td>" + cells(n) + "</tr>\n";
  }
  c += "</table>\n";

  c += "<h2>By day</h2>\n<table class=\"vh\" id=\"by-day\">\n<tr><th>Day</th>" + heads + "</tr>\n";
  // Newest day first. The test decrements before the body runs, so i goes from size - 1 to 0 and
  // the unsigned index does not wrap inside the loop.
  for (size_t i = labels.size(); i-- > 0;) {
    c += "<tr><td>" + labels[i] + "</td>" + cells(per_day[i]) + "</tr>\n";
  }
  c += "</table>\n";

  if (!reasons.empty()) {
    c += "<h2>Not counted</h2>\n<p>Requests whose changes were rolled back, by reason (journal "
         "entries):</p>\n<ul id=\"uncounted\">\n";
    for (const auto& [reason, count] : reasons) {
      c += "<li>" + HtmlEscape(reason) + ": " + std::to_string(count) + "</li>\n";
    }
    c += "</ul>\n";
  }
  return HtmlPage(charset, "Ad statistics", c);
}

}  // namespace vokhost
