// /_vokhost/ads: the banner ads' impressions, clicks and click-through
// rates by UTC day over a range (the last 30 days by default), for every ad
// or one ad or client: totals, tables per ad, client and day, a line chart,
// the changes not counted with their reasons, and a CSV download with one
// row per day and ad. It only reads; AdTally does the counting.
#include <chrono>

#include "db/csv.h"
#include "db/engine.h"
#include "site/ad_statistics.h"
#include "site/admin_frame.h"
#include "site/admin_router.h"
#include "site/line_chart.h"
#include "util/html.h"

namespace vokhost {

namespace {

// Bounds the work and size of one answer, since the by-day table and the chart grow with the
// number of days.
constexpr int kMaxDays = 800;
// The route table in admin_router.cc and the form's action in FilterForm spell out the same path,
// so all three must change together.
constexpr std::string_view kAdsPath = "/_vokhost/ads";

// What the query string asks of the ads page.
struct AdsQuery {
  std::string source, client, ad_text;
  // The range is half open: from_ms is the first midnight inside it and to_ms the midnight after
  // the last day.
  int64_t from_ms = 0, to_ms = 0;  // whole UTC days
  // Zero means that no single ad is asked for.
  int64_t only_ad = 0;
  std::string problem;  // why the filters cannot be used, for the reader
  // The filters the page's links carry on: source, from, to, ad, client.
  QueryFilters kept;
};

// Starts from the default range, lets the arguments override it and leaves the first unusable
// state in problem instead of failing. The caller must look at problem before it uses the range or
// the ad.
AdsQuery ReadAdsQuery(const Arguments& args) {
  AdsQuery asked;
  asked.source = Arg(args, "source");
  asked.client = Arg(args, "client");
  asked.ad_text = Arg(args, "ad");
  std::string from = Arg(args, "from"), to = Arg(args, "to");
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // Dropping the remainder of the day gives the last UTC midnight, because the count starts at a
  // midnight.
  int64_t today = now - now % kDayMs;
  // Today counts as one of the 30 days: 29 full days before it, plus the day that ends at today +
  // kDayMs.
  asked.from_ms = today - 29 * kDayMs;
  asked.to_ms = today + kDayMs;
  if (!from.empty() && !ParseJournalTime(from, false, &asked.from_ms)) {
    asked.problem = "The first day is not of the form 2026-12-01.";
  }
  if (!to.empty() && !ParseJournalTime(to, true, &asked.to_ms)) {
    asked.problem = "The last day is not of the form 2026-12-31.";
  }
  // Both ends are widened to whole days, the start down and the end up. An end at 05:00 on the
  // 10th moves to midnight of the 11th, so the 10th is counted in full; an end already at midnight
  // stays where it is.
  asked.from_ms -= asked.from_ms % kDayMs;
  if (asked.to_ms % kDayMs != 0) asked.to_ms += kDayMs - asked.to_ms % kDayMs;
  // Checked after the rounding, so the limit counts whole days: 800 pass and 801 are refused. It
  // is skipped when a date was unusable, which keeps the more exact message.
  if (asked.problem.empty() &&
      (asked.to_ms <= asked.from_ms || (asked.to_ms - asked.from_ms) / kDayMs > kMaxDays)) {
    asked.problem =
        "The range must run forward and span at most " + std::to_string(kMaxDays) + " days.";
  }
  if (!asked.ad_text.empty() && !ParseCount(asked.ad_text, &asked.only_ad)) {
    asked.problem = "The ad must be a record number.";
  }
  // The order is fixed: FilterForm and Summary read the days at positions 1 and 2, and AdTables
  // overwrites the ad at 3 and the client at 4. Add new filters at the end. The last day is shown
  // as to_ms less one day because to_ms itself lies outside the range.
  asked.kept = {{"source", asked.source},
                {"from", FormatJournalDay(asked.from_ms)},
                {"to", FormatJournalDay(asked.to_ms - kDayMs)},
                {"ad", asked.ad_text},
                {"client", asked.client}};
  return asked;
}

// Reads the ads and the range's journal into *tally; sets asked->problem when
// a store cannot be read.
void ReadAds(const AdminContext& site, AdsQuery* asked, AdTally* tally) {
  const Charset charset = site.config.charset;
  std::string error;
  // The fields arrive in the order of the names asked for here, and AdInfo is filled by position.
  // Names are converted from the site's charset before they reach the tally.
  bool ok = site.engine->ReadRecords(
      asked->source, kBannerAdsDatabase, {"Ad Name", "Client", "Group"},
      [&](int64_t id, const std::vector<std::string>& fields) {
        tally->AddAd(id, AdInfo{FromModule(charset, fields[0]), FromModule(charset, fields[1]),
                                FromModule(charset, fields[2])});
      },
      &error);
  db::JournalFilter filter;
  filter.database = std::string(kBannerAdsDatabase);
  filter.from_ms = asked->from_ms;
  filter.to_ms = asked->to_ms;
  // The journal is read only when the ads could be read, so error still holds the first failure.
  // After a failure the tally may be partly filled; AdsPage sees the problem and does not show it.
  ok = ok && site.engine->ReadJournal(
                 asked->source, filter,
                 [&](const db::JournalEntry& entry) {
                   tally->Count(entry);
                   return true;
                 },
                 &error);
  if (!ok) asked->problem = error + ".";
}

// Writes a row for each day and ad that the tally holds, with no row made up for other days. The
// cells must follow the order of the ten headings.
HttpResponse AdsCsv(Charset charset, const AdTally& tally) {
  std::string body;
  AppendSpreadsheetRecord(
      {"Day", "Ad", "Ad Name", "Client", "Group", "Impressions", "Clicks", "Click-through rate (%)",
       "Impressions not counted", "Clicks not counted"},
      &body);
  for (const auto& [day, per_ad] : tally.days()) {
    for (const auto& [id, counts] : per_ad) {
      const AdInfo& ad = tally.Ad(id);
      // Names, clients and groups are free text from the ad records, so they go through the
      // spreadsheet record, which defuses cells that would run as formulas.
      AppendSpreadsheetRecord({day, std::to_string(id), ad.name, ad.client, ad.group,
                               std::to_string(counts.impressions), std::to_string(counts.clicks),
                               Percent(counts.Rate()), std::to_string(counts.uncounted_impressions),
                               std::to_string(counts.uncounted_clicks)},
                              &body);
    }
  }
  return CsvFile(charset, "ad-statistics.csv", std::move(body));
}

// The day inputs show the range actually used, defaults and rounding included, while client and ad
// show what was typed.
std::string FilterForm(const Config& config, const AdsQuery& asked) {
  return "<p><a href=\"/_vokhost/\">Back to the status page</a> &middot; <a "
         "href=\"/_vokhost/journal\">Change journal</a></p>\n<form method=\"get\" "
         "action=\"/_vokhost/ads\" class=\"vh-filter\">\n" +
         SourceField(config, asked.source) + Input("From", "from", asked.kept[1].second) +
         Input("To", "to", asked.kept[2].second) + Input("Client", "client", asked.client) +
         Input("Ad", "ad", asked.ad_text) + "<input type=\"submit\" value=\"Show\">\n</form>\n";
}

// Impressions, clicks, rate and the counts not counted, as table cells.
std::string Cells(const AdCounts& counts) {
  return "<td>" + std::to_string(counts.impressions) + "</td><td>" + std::to_string(counts.clicks) +
         "</td><td>" + Percent(counts.Rate()) + "</td><td>" +
         std::to_string(counts.uncounted_impressions) + " / " +
         std::to_string(counts.uncounted_clicks) + "</td>";
}

// The four headings must match the four cells that Cells writes, in the same order; the last cell
// holds two numbers.
constexpr std::string_view kCountHeads =
    "<th>Impressions</th><th>Clicks</th><th>Click-through rate (%)</th><th>Not counted "
    "(impressions / clicks)</th>";

// The range's totals in a sentence, the chart and the CSV link.
std::string Summary(const AdsQuery& asked, const AdSums& sums) {
  std::vector<ChartSeries> series(2);
  series[0] = {"Impressions", "#1f77b4", {}};
  series[1] = {"Clicks", "#d62728", {}};
  // One point per day goes into both series, so they stay in step with sums.days, which labels the
  // chart.
  for (const AdCounts& counts : sums.per_day) {
    series[0].values.push_back(static_cast<double>(counts.impressions));
    series[1].values.push_back(static_cast<double>(counts.clicks));
  }
  // The days come from FormatJournalDay and need no escaping; the client is text from the query
  // string and does.
  std::string html =
      "<p>From " + asked.kept[1].second + " to " + asked.kept[2].second + " (UTC days)" +
      (asked.only_ad != 0 ? ", ad " + std::to_string(asked.only_ad) : std::string()) +
      (asked.client.empty() ? std::string() : ", client " + HtmlEscape(asked.client)) +
      ": <strong>" + std::to_string(sums.total.impressions) + "</strong> impressions, <strong>" +
      std::to_string(sums.total.clicks) + "</strong> clicks, click-through rate " +
      Percent(sums.total.Rate()) + " %.</p>\n";
  html += LineChartSvg(sums.days, series);
  // A copy is extended, so the format filter does not slip into the other links of the page.
  QueryFilters csv = asked.kept;
  csv.emplace_back("format", "csv");
  return html + "<p><a href=\"" + HtmlEscape(Link(std::string(kAdsPath), csv)) +
         "\">Download as CSV</a> (one row per day and ad)</p>\n";
}

std::string AdTables(const AdsQuery& asked, const AdTally& tally, const AdSums& sums) {
  const std::string page(kAdsPath);
  const std::string heads(kCountHeads);
  std::string html =
      "<h2>By ad</h2>\n<table class=\"vh\" "
      "id=\"by-ad\">\n<tr><th>Ad</th><th>Name</th><th>Client</th><th>Group</th>" +
      heads + "</tr>\n";
  for (const auto& [id, counts] : sums.per_ad) {
    const AdInfo& ad = tally.Ad(id);
    QueryFilters only = asked.kept;
    // Only the ad filter is replaced, so the link narrows the page to this ad and keeps the
    // source, range and client.
    only[3].second = std::to_string(id);
    html += "<tr><td><a href=\"" + HtmlEscape(Link(page, only)) + "\">" + std::to_string(id) +
            "</a></td><td>" + HtmlEscape(ad.name) + "</td><td>" + HtmlEscape(ad.client) +
            "</td><td>" + HtmlEscape(ad.group) + "</td>" + Cells(counts) + "</tr>\n";
  }
  // The heading spans the ad, name, client and group columns, which leaves the total's cells under
  // the count headings.
  html += "<tr><th colspan=\"4\">Total</th>" + Cells(sums.total) + "</tr>\n</table>\n";
  html += "<h2>By client</h2>\n<table class=\"vh\" id=\"by-client\">\n<tr><th>Client</th>" + heads +
          "</tr>\n";
  for (const auto& [name, counts] : sums.per_client) {
    QueryFilters only = asked.kept;
    only[4].second = name;
    html += "<tr><td><a href=\"" + HtmlEscape(Link(page, only)) + "\">" +
            HtmlEscape(name.empty() ? "(none)" : name) + "</a></td>" + Cells(counts) + "</tr>\n";
  }
  html += "</table>\n";
  html +=
      "<h2>By day</h2>\n<table class=\"vh\" id=\"by-day\">\n<tr><th>Day</th>" + heads + "</tr>\n";
  // Walks the days backwards, last day first. The test comes before the decrement, so three days
  // give indexes 2, 1, 0 and an empty list gives none, without the unsigned index going below zero
  // inside the loop.
  for (size_t i = sums.days.size(); i-- > 0;) {
    html += "<tr><td>" + sums.days[i] + "</td>" + Cells(sums.per_day[i]) + "</tr>\n";
  }
  return html + "</table>\n";
}

std::string UncountedList(const AdTally& tally) {
  // With nothing uncounted the whole section is left out, heading included.
  if (tally.uncounted_reasons().empty()) return "";
  std::string html =
      "<h2>Not counted</h2>\n<p>Requests whose changes were rolled back, by reason (journal "
      "entries):</p>\n<ul id=\"uncounted\">\n";
  for (const auto& [reason, count] : tally.uncounted_reasons()) {
    html += "<li>" + HtmlEscape(reason) + ": " + std::to_string(count) + "</li>\n";
  }
  return html + "</ul>\n";
}

}  // namespace

// The query is parsed first, then the stores are read, then the result is drawn as CSV or HTML. A
// problem found at either of the first two steps ends in the page with the form and the message,
// so the reader can correct the filters.
HttpResponse AdsPage(const AdminContext& site, const AdminRequest& request) {
  const Charset charset = site.config.charset;
  Arguments args;
  ParseUrlEncoded(request.query, &args);
  AdsQuery asked = ReadAdsQuery(args);
  AdTally tally(asked.only_ad, asked.client);
  // ReadAds can set problem itself, which is why it is tested again below.
  if (asked.problem.empty()) ReadAds(site, &asked, &tally);
  // A CSV request with a problem falls through to the HTML page, so the message is not saved as a
  // download.
  if (Arg(args, "format") == "csv" && asked.problem.empty()) return AdsCsv(charset, tally);
  std::string content = FilterForm(site.config, asked);
  if (!asked.problem.empty()) {
    content += "<p class=\"vh-problem\"><strong>" + HtmlEscape(asked.problem) + "</strong></p>\n";
    return HtmlPage(charset, "Ad statistics", content);
  }
  AdSums sums = tally.Sum(asked.from_ms, asked.to_ms);
  content += Summary(asked, sums) + AdTables(asked, tally, sums) + UncountedList(tally);
  return HtmlPage(charset, "Ad statistics", content);
}

}  // namespace vokhost
