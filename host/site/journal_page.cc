// /_vokhost/journal: the change journal, newest first, a page of entries at
// a time, or one credit-bank user's balance history (every change of the
// Credits of their accounts); filtered by the query string, with a CSV
// download. It only reads.
#include <map>

#include "db/csv.h"
#include "db/engine.h"
#include "http/message_page.h"
#include "site/admin_frame.h"
#include "site/admin_router.h"
#include "site/journal_report.h"
#include "util/html.h"

namespace vokhost {

namespace {

constexpr int64_t kPageSize = 100;
constexpr std::string_view kJournalPath = "/_vokhost/journal";

// What the query string asks of the journal page.
struct JournalQuery {
  std::string source, user, database, field;
  std::string since, until, record_text;
  int64_t page = 1;
  db::JournalFilter filter;
  std::string problem;  // why the filters cannot be used, for the reader
  // A credit-bank user's accounts: record -> group.
  std::map<int64_t, std::string> accounts;
  QueryFilters kept;  // the filters the page's links carry on
};

JournalQuery ReadJournalQuery(Charset charset, const Arguments& args) {
  JournalQuery q;
  q.source = Arg(args, "source");
  q.user = Arg(args, "user");
  q.database = Arg(args, "database");
  q.field = Arg(args, "field");
  q.since = Arg(args, "since");
  q.until = Arg(args, "until");
  q.record_text = Arg(args, "record");
  std::string page_text = Arg(args, "page");
  q.filter.database = ToModule(charset, q.database);
  q.filter.field = ToModule(charset, q.field);
  if (const std::string* login = FindArgument(args, "login", 0)) q.filter.login = *login;
  if (!q.since.empty() && !ParseJournalTime(q.since, false, &q.filter.from_ms)) {
    q.problem = "The time \"since\" is not of the form 2026-12-22 or 2026-12-22T10:30.";
  }
  if (!q.until.empty() && !ParseJournalTime(q.until, true, &q.filter.to_ms)) {
    q.problem = "The time \"until\" is not of the form 2026-12-22 or 2026-12-22T10:30.";
  }
  int64_t record = 0;
  if (!q.record_text.empty()) {
    if (ParseCount(q.record_text, &record)) {
      q.filter.records.push_back(record);
    } else {
      q.problem = "The record must be a record number.";
    }
  }
  if (!page_text.empty() && (!ParseCount(page_text, &q.page) || q.page < 1)) q.page = 1;
  return q;
}

// Narrows q's filter to the Credits of q.user's credit-bank accounts.
void FindAccounts(Charset charset, db::Engine* engine, JournalQuery* q) {
  std::string error;
  std::string wanted = ToModule(charset, q->user);
  bool ok = engine->ReadRecords(
      q->source, kCreditBankDatabase, {"Username", "Group"},
      [&](int64_t id, const std::vector<std::string>& texts) {
        if (texts[0] == wanted) q->accounts[id] = texts[1];
      },
      &error);
  if (!ok) q->problem = error + ".";
  q->filter.database = std::string(kCreditBankDatabase);
  q->filter.field = "Credits";
  for (const auto& [id, group] : q->accounts) q->filter.records.push_back(id);
  if (q->accounts.empty()) q->filter.records.push_back(-1);  // no account: no entry
}

HttpResponse JournalCsv(const AdminContext& site, const JournalQuery& q) {
  std::string body;
  db::AppendCsvRecord(JournalCsvHeader(), &body);
  std::string error;
  if (!site.engine->ReadJournal(
          q.source, q.filter,
          [&](const db::JournalEntry& entry) {
            db::AppendCsvRecord(JournalCsvFields(entry, site.config.charset), &body);
            return true;
          },
          &error)) {
    return MessagePage(500, "The journal could not be read", error + ".");
  }
  return CsvFile(site.config.charset, q.user.empty() ? "journal.csv" : "balance-history.csv",
                 std::move(body));
}

std::string FilterForm(const Config& config, const JournalQuery& q) {
  return "<p><a href=\"/_vokhost/\">Back to the status page</a> &middot; <a "
         "href=\"/_vokhost/ads\">Ad statistics</a></p>\n<form method=\"get\" "
         "action=\"/_vokhost/journal\" class=\"vh-filter\">\n" +
         SourceField(config, q.source) + Input("Credit-bank user", "user", q.user) +
         Input("Database", "database", q.database, "__VOKDB__Banner_Ads__") +
         Input("Record", "record", q.record_text) + Input("Field", "field", q.field) +
         Input("Login", "login", q.filter.login.value_or("")) +
         Input("Since", "since", q.since, "2026-12-01") +
         Input("Until", "until", q.until, "2026-12-31") +
         "<input type=\"submit\" value=\"Show\">\n</form>\n";
}

std::string EntryTable(Charset charset, const JournalQuery& q,
                       const std::vector<db::JournalEntry>& entries) {
  auto value = [&](const std::optional<std::string>& v) {
    return v ? HtmlEscape(FromModule(charset, *v)) : std::string("<em>none</em>");
  };
  bool balances = !q.user.empty();
  std::string html = "<table class=\"vh\" id=\"journal\">\n<tr><th>Time (UTC)</th>";
  html += balances ? "<th>Group</th>" : "<th>Database</th><th>Record</th><th>Field</th>";
  html +=
      "<th>Old value</th><th>New value</th><th>Login</th><th>Address</th><th>Path</th><th>Not "
      "counted</th></tr>\n";
  for (const db::JournalEntry& e : entries) {
    html += "<tr><td>" + FormatJournalTime(e.time_ms) + "</td>";
    if (balances) {
      auto account = q.accounts.find(e.record);
      html += "<td>" +
              HtmlEscape(FromModule(charset, account != q.accounts.end() ? account->second : "")) +
              "</td>";
    } else {
      std::string database = FromModule(charset, e.database);
      html += "<td>" + HtmlEscape(database) + "</td><td><a href=\"" +
              HtmlEscape(Link(std::string(kJournalPath), {{"source", q.source},
                                                          {"database", database},
                                                          {"record", std::to_string(e.record)}})) +
              "\">" + std::to_string(e.record) + "</a></td><td>" +
              HtmlEscape(FromModule(charset, e.field)) + "</td>";
    }
    html += "<td>" + value(e.old_value) + "</td><td>" + value(e.new_value) + "</td><td>" +
            HtmlEscape(e.request.login) + "</td><td>" + HtmlEscape(e.request.address) +
            "</td><td>" + HtmlEscape(e.request.path) + "</td><td>" + HtmlEscape(e.uncounted) +
            "</td></tr>\n";
  }
  html += "</table>\n";
  if (entries.empty()) html += "<p>No entry matches.</p>\n";
  return html;
}

// The links to the newer and older pages and to the CSV download.
std::string Pager(const JournalQuery& q, bool more) {
  const std::string page(kJournalPath);
  std::string html = "<p>";
  if (q.page > 1) {
    QueryFilters previous = q.kept;
    previous.emplace_back("page", std::to_string(q.page - 1));
    html += "<a rel=\"prev\" href=\"" + HtmlEscape(Link(page, previous)) + "\">Newer</a> ";
  }
  html += "Page " + std::to_string(q.page);
  if (more) {
    QueryFilters next = q.kept;
    next.emplace_back("page", std::to_string(q.page + 1));
    html += " <a rel=\"next\" href=\"" + HtmlEscape(Link(page, next)) + "\">Older</a>";
  }
  QueryFilters csv = q.kept;
  csv.emplace_back("format", "csv");
  return html + " &middot; <a href=\"" + HtmlEscape(Link(page, csv)) +
         "\">Download as CSV</a></p>\n";
}

}  // namespace

HttpResponse JournalPage(const AdminContext& site, const AdminRequest& request) {
  const Charset charset = site.config.charset;
  Arguments args;
  ParseUrlEncoded(request.query, &args);
  JournalQuery q = ReadJournalQuery(charset, args);
  if (!q.user.empty()) FindAccounts(charset, site.engine, &q);
  q.kept = {{"source", q.source},
            {"user", q.user},
            {"database", q.database},
            {"record", q.record_text},
            {"field", q.user.empty() ? q.field : ""},
            {"since", q.since},
            {"until", q.until}};
  if (q.filter.login) q.kept.emplace_back("login", *q.filter.login);
  if (Arg(args, "format") == "csv" && q.problem.empty()) return JournalCsv(site, q);

  std::string title = q.user.empty() ? "Change journal" : "Balance history of " + q.user;
  std::string content = FilterForm(site.config, q);
  if (!q.problem.empty()) {
    content += "<p class=\"vh-problem\"><strong>" + HtmlEscape(q.problem) + "</strong></p>\n";
    return HtmlPage(charset, title, content);
  }
  if (!q.user.empty()) {
    content += q.accounts.empty()
                   ? "<p>No credit-bank account has the user name " + HtmlEscape(q.user) + ".</p>\n"
                   : "<p>Every change of the Credits of " + HtmlEscape(q.user) + "'s accounts (" +
                         std::to_string(q.accounts.size()) + "), newest first.</p>\n";
  }
  q.filter.newest_first = true;
  q.filter.limit = kPageSize + 1;  // one more tells whether a next page exists
  q.filter.offset = (q.page - 1) * kPageSize;
  std::vector<db::JournalEntry> entries;
  std::string error;
  if (!site.engine->ReadJournal(
          q.source, q.filter,
          [&](const db::JournalEntry& entry) {
            entries.push_back(entry);
            return true;
          },
          &error)) {
    return MessagePage(500, "The journal could not be read", error + ".");
  }
  bool more = entries.size() > static_cast<size_t>(kPageSize);
  if (more) entries.pop_back();
  content += EntryTable(charset, q, entries) + Pager(q, more);
  return HtmlPage(charset, title, content);
}

}  // namespace vokhost
