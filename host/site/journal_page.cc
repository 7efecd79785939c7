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

// Requests become a JournalQuery whose filter selects journal entries, answered either as an HTML
// table or as a CSV file. The texts as typed travel beside the filter built from them, so the form
// and links can repeat the input while the engine gets module bytes and milliseconds. A filter
// that cannot be used leaves a message in problem, which stops the journal read and is shown below
// the form. For a user, the account lookup has to come before the CSV branch, because both outputs
// depend on the narrowed filter.
constexpr int64_t kPageSize = 100;
constexpr std::string_view kJournalPath = "/_vokhost/journal";

// What the query string asks of the journal page.
struct JournalQuery {
  // Texts as typed, in the site charset; the converted database and field are in filter.
  std::string source, user, database, field;
  std::string since, until, record_text;
  int64_t page = 1;
  db::JournalFilter filter;
  std::string problem;  // why the filters cannot be used, for the reader
  // A credit-bank user's accounts: record -> group.
  std::map<int64_t, std::string> accounts;
  QueryFilters kept;  // the filters the page's links carry on
};

// Problems do not stop the reading, so the rest of the form can still be filled in. Each one
// replaces the one before: if both since and record are bad, the reader sees the message about the
// record.
JournalQuery ReadJournalQuery(Charset charset, const Arguments& args) {
  JournalQuery asked;
  asked.source = Arg(args, "source");
  asked.user = Arg(args, "user");
  asked.database = Arg(args, "database");
  asked.field = Arg(args, "field");
  asked.since = Arg(args, "since");
  asked.until = Arg(args, "until");
  asked.record_text = Arg(args, "record");
  std::string page_text = Arg(args, "page");
  asked.filter.database = ToModule(charset, asked.database);
  asked.filter.field = ToModule(charset, asked.field);
  if (const std::string* login = FindArgument(args, "login", 0)) asked.filter.login = *login;
  if (!asked.since.empty() && !ParseJournalTime(asked.since, false, &asked.filter.from_ms)) {
    asked.problem = "The time \"since\" is not of the form 2026-12-22 or 2026-12-22T10:30.";
  }
  // The true makes a bare date include its day: until=2026-12-31 becomes the start of 2027-01-01,
  // while the same date as since means the start of 2026-12-31.
  if (!asked.until.empty() && !ParseJournalTime(asked.until, true, &asked.filter.to_ms)) {
    asked.problem = "The time \"until\" is not of the form 2026-12-22 or 2026-12-22T10:30.";
  }
  int64_t record = 0;
  if (!asked.record_text.empty()) {
    if (ParseCount(asked.record_text, &record)) {
      asked.filter.records.push_back(record);
    } else {
      asked.problem = "The record must be a record number.";
    }
  }
  // A bad page number is no problem for the reader: page=abc and page=0 both show page 1.
  // JournalPage relies on a page of at least 1 for its offset.
  if (!page_text.empty() && (!ParseCount(page_text, &asked.page) || asked.page < 1)) asked.page = 1;
  return asked;
}

// Narrows asked's filter to the Credits of asked.user's credit-bank accounts.
void FindAccounts(Charset charset, db::Engine* engine, JournalQuery* asked) {
  std::string error;
  // Converted once here, because the stored names are compared as module bytes.
  std::string wanted = ToModule(charset, asked->user);
  bool ok = engine->ReadRecords(
      asked->source, kCreditBankDatabase, {"Username", "Group"},
      [&](int64_t id, const std::vector<std::string>& texts) {
        // texts follows the order of the field list above: the user name, then the group. A user
        // may have several accounts, one per matching record.
        if (texts[0] == wanted) asked->accounts[id] = texts[1];
      },
      &error);
  // With a problem set, JournalPage stops before the journal is read; otherwise a failed lookup
  // would look like a user without accounts.
  if (!ok) asked->problem = error + ".";
  asked->filter.database = std::string(kCreditBankDatabase);
  asked->filter.field = "Credits";
  for (const auto& [id, group] : asked->accounts) asked->filter.records.push_back(id);
  // An empty record list is what a query without a record has, and that asks for all records. The
  // impossible number keeps an unknown user from getting the Credits changes of everybody.
  if (asked->accounts.empty()) asked->filter.records.push_back(-1);  // no account: no entry
}

// The whole file is collected in memory before anything is answered, so a read that fails halfway
// gives a 500 page instead of a CSV that is cut short.
HttpResponse JournalCsv(const AdminContext& site, const JournalQuery& asked) {
  std::string body;
  AppendSpreadsheetRecord(JournalCsvHeader(), &body);
  std::string error;
  if (!site.engine->ReadJournal(
          asked.source, asked.filter,
          [&](const db::JournalEntry& entry) {
            AppendSpreadsheetRecord(JournalCsvFields(entry, site.config.charset), &body);
            return true;
          },
          &error)) {
    return MessagePage(500, "The journal could not be read", error + ".");
  }
  return CsvFile(site.config.charset, asked.user.empty() ? "journal.csv" : "balance-history.csv",
                 std::move(body));
}

// Fields are refilled with the texts as typed, including those that did not parse, so the reader
// can correct them. The page number is left out, so a new search starts at page 1.
std::string FilterForm(const Config& config, const JournalQuery& asked) {
  return "<p><a href=\"/_vokhost/\">Back to the status page</a> &middot; <a "
         "href=\"/_vokhost/ads\">Ad statistics</a></p>\n<form method=\"get\" "
         "action=\"/_vokhost/journal\" class=\"vh-filter\">\n" +
         SourceField(config, asked.source) + Input("Credit-bank user", "user", asked.user) +
         Input("Database", "database", asked.database, "__VOKDB__Banner_Ads__") +
         Input("Record", "record", asked.record_text) + Input("Field", "field", asked.field) +
         Input("Login", "login", asked.filter.login.value_or("")) +
         Input("Since", "since", asked.since, "2026-12-01") +
         Input("Until", "until", asked.until, "2026-12-31") +
         "<input type=\"submit\" value=\"Show\">\n</form>\n";
}

std::string EntryTable(Charset charset, const JournalQuery& asked,
                       const std::vector<db::JournalEntry>& entries) {
  // A missing value shows as "none", which keeps it apart from a value that is present but empty.
  auto value = [&](const std::optional<std::string>& v) {
    return v ? HtmlEscape(FromModule(charset, *v)) : std::string("<em>none</em>");
  };
  // In a user's history the database and field are the same on every row, so the group, which
  // tells the accounts apart, takes the place of those columns.
  bool balances = !asked.user.empty();
  std::string html = "<table class=\"vh\" id=\"journal\">\n<tr><th>Time (UTC)</th>";
  html += balances ? "<th>Group</th>" : "<th>Database</th><th>Record</th><th>Field</th>";
  html +=
      "<th>Old value</th><th>New value</th><th>Login</th><th>Address</th><th>Path</th><th>Not "
      "counted</th></tr>\n";
  for (const db::JournalEntry& entry : entries) {
    html += "<tr><td>" + FormatJournalTime(entry.time_ms) + "</td>";
    if (balances) {
      auto account = asked.accounts.find(entry.record);
      html +=
          "<td>" +
          HtmlEscape(FromModule(charset, account != asked.accounts.end() ? account->second : "")) +
          "</td>";
    } else {
      // The cell and the link both need the site charset, since ReadJournalQuery converts the
      // link's database back to module bytes.
      std::string database = FromModule(charset, entry.database);
      html +=
          "<td>" + HtmlEscape(database) + "</td><td><a href=\"" +
          HtmlEscape(Link(std::string(kJournalPath), {{"source", asked.source},
                                                      {"database", database},
                                                      {"record", std::to_string(entry.record)}})) +
          "\">" + std::to_string(entry.record) + "</a></td><td>" +
          HtmlEscape(FromModule(charset, entry.field)) + "</td>";
    }
    html += "<td>" + value(entry.old_value) + "</td><td>" + value(entry.new_value) + "</td><td>" +
            HtmlEscape(entry.request.login) + "</td><td>" + HtmlEscape(entry.request.address) +
            "</td><td>" + HtmlEscape(entry.request.path) + "</td><td>" +
            HtmlEscape(entry.uncounted) + "</td></tr>\n";
  }
  html += "</table>\n";
  if (entries.empty()) html += "<p>No entry matches.</p>\n";
  return html;
}

// The links to the newer and older pages and to the CSV download.
std::string Pager(const JournalQuery& asked, bool more) {
  const std::string page(kJournalPath);
  std::string html = "<p>";
  // kept holds neither page nor format, so each link adds just its own: on page 3 these are page=2
  // and page=4, and the CSV link names no page.
  if (asked.page > 1) {
    QueryFilters previous = asked.kept;
    previous.emplace_back("page", std::to_string(asked.page - 1));
    html += "<a rel=\"prev\" href=\"" + HtmlEscape(Link(page, previous)) + "\">Newer</a> ";
  }
  html += "Page " + std::to_string(asked.page);
  if (more) {
    QueryFilters next = asked.kept;
    next.emplace_back("page", std::to_string(asked.page + 1));
    html += " <a rel=\"next\" href=\"" + HtmlEscape(Link(page, next)) + "\">Older</a>";
  }
  QueryFilters csv = asked.kept;
  csv.emplace_back("format", "csv");
  return html + " &middot; <a href=\"" + HtmlEscape(Link(page, csv)) +
         "\">Download as CSV</a></p>\n";
}

}  // namespace

HttpResponse JournalPage(const AdminContext& site, const AdminRequest& request) {
  const Charset charset = site.config.charset;
  Arguments args;
  ParseUrlEncoded(request.query, &args);
  JournalQuery asked = ReadJournalQuery(charset, args);
  // Checked before the engine is asked for anything from this source.
  if (!IsConfiguredSource(site.config, asked.source)) {
    return MessagePage(404, "Not found", "No data source is called " + asked.source + ".");
  }
  if (!asked.user.empty()) FindAccounts(charset, site.engine, &asked);
  // The field is blanked for a user because FindAccounts has put Credits in its place.
  asked.kept = {{"source", asked.source},
                {"user", asked.user},
                {"database", asked.database},
                {"record", asked.record_text},
                {"field", asked.user.empty() ? asked.field : ""},
                {"since", asked.since},
                {"until", asked.until}};
  if (asked.filter.login) asked.kept.emplace_back("login", *asked.filter.login);
  // This comes before limit and offset are set, so the page number has no effect on the download.
  // With a problem, a CSV request falls through to the HTML page, which can show the message.
  if (Arg(args, "format") == "csv" && asked.problem.empty()) return JournalCsv(site, asked);

  std::string title = asked.user.empty() ? "Change journal" : "Balance history of " + asked.user;
  std::string content = FilterForm(site.config, asked);
  if (!asked.problem.empty()) {
    content += "<p class=\"vh-problem\"><strong>" + HtmlEscape(asked.problem) + "</strong></p>\n";
    return HtmlPage(charset, title, content);
  }
  if (!asked.user.empty()) {
    content +=
        asked.accounts.empty()
            ? "<p>No credit-bank account has the user name " + HtmlEscape(asked.user) + ".</p>\n"
            : "<p>Every change of the Credits of " + HtmlEscape(asked.user) + "'s accounts (" +
                  std::to_string(asked.accounts.size()) + "), newest first.</p>\n";
  }
  asked.filter.newest_first = true;
  asked.filter.limit = kPageSize + 1;  // one more tells whether a next page exists
  // Page 1 starts at offset 0 and page 3 at 200.
  asked.filter.offset = (asked.page - 1) * kPageSize;
  std::vector<db::JournalEntry> entries;
  std::string error;
  if (!site.engine->ReadJournal(
          asked.source, asked.filter,
          [&](const db::JournalEntry& entry) {
            entries.push_back(entry);
            return true;
          },
          &error)) {
    return MessagePage(500, "The journal could not be read", error + ".");
  }
  // On page 3 up to 101 entries are read. If all 101 come, the last belongs to page 4: it proves
  // that an older page exists and is removed before the table is drawn.
  bool more = entries.size() > static_cast<size_t>(kPageSize);
  if (more) entries.pop_back();
  content += EntryTable(charset, asked, entries) + Pager(asked, more);
  return HtmlPage(charset, title, content);
}

}  // namespace vokhost
