// The frame of the administration pages and the pieces of their forms.
#include "site/admin_frame.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "db/csv.h"
#include "http/message_page.h"
#include "util/html.h"
#include "util/url.h"

namespace vokhost {
namespace {

// The look of the host's pages: they fit a phone's window as a desktop's; a
// table wider than the window scrolls sideways in its own box, its words
// kept whole.
constexpr std::string_view kHostPageStyle =
    "<style>body{font-family:sans-serif;max-width:60em;margin:2em auto;padding:0 1em}"
    "table.vh{border-collapse:collapse;display:block;max-width:100%;overflow-x:auto}"
    "table.vh td,table.vh th{border:1px solid #aaa;padding:.2em .6em;text-align:left}"
    "table.vh td{white-space:nowrap}"
    "input,select{max-width:100%;box-sizing:border-box}"
    "svg{max-width:100%;height:auto}</style>";

}  // namespace

// Builds the whole responses and the form pieces that the administration pages are put together
// from. Pages and CSV files are both marked no-store, so browsers do not keep copies. The title is
// escaped here, in both places it appears, while content goes in as finished HTML, so callers
// escape their own data first. The remaining helpers read arguments and produce links and fields
// to place in that content.
HttpResponse HtmlPage(Charset charset, const std::string& title, const std::string& content) {
  HttpResponse response;
  response.headers.emplace_back("Content-Type", HtmlContentType(charset));
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body =
      "<!DOCTYPE html>\n<html><head><meta charset=\"" + std::string(CharsetName(charset)) +
      "\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      HtmlEscape(title) + "</title>\n" + std::string(kHostPageStyle) + "</head>\n<body>\n<h1>" +
      HtmlEscape(title) + "</h1>\n" + content + "</body></html>\n";
  return response;
}

HttpResponse CsvFile(Charset charset, const std::string& name, std::string body) {
  HttpResponse response;
  response.headers.emplace_back("Content-Type",
                                "text/csv; charset=" + std::string(CharsetName(charset)));
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body = std::move(body);
  return response;
}

// A leading =, +, -, @, tab or carriage return can make a spreadsheet take a cell as a formula, so
// an apostrophe goes in front: "=1+2" becomes "'=1+2", and "-5" becomes "'-5" as well. The cells
// are taken by value, so the caller's own stay unchanged.
void AppendSpreadsheetRecord(std::vector<std::string> cells, std::string* out) {
  for (std::string& cell : cells) {
    if (!cell.empty() &&
        std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos) {
      cell.insert(cell.begin(), '\'');
    }
  }
  db::AppendCsvRecord(cells, out);
}

bool IsConfiguredSource(const Config& config, std::string_view name) {
  // The empty name stands for the embedded store, which needs no entry in the configuration.
  return name.empty() ||
         std::any_of(config.data_sources.begin(), config.data_sources.end(),
                     [&](const DataSource& source) { return source.name == name; });
}

std::string Arg(const Arguments& args, std::string_view name) {
  const std::string* value = FindArgument(args, name, 0);
  return value ? *value : std::string();
}

bool ParseCount(const std::string& text, int64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  // The whole text must be a number: "12a" stops early and "" has no digits, so both fail. "-1" is
  // refused only after it has been written to *out, so use *out only on true.
  return ec == std::errc() && end == text.data() + text.size() && *out >= 0;
}

// Takes a rate already in percent and adds no sign: 3 gives "3.00".
std::string Percent(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", rate);
  return text;
}

std::string Link(const std::string& page, const QueryFilters& keep) {
  std::string link = page;
  char separator = '?';
  for (const auto& [name, value] : keep) {
    // Empty filters are left out and the separator changes only after one is written, so page
    // "ads" with an empty "from", then "ad" 7 and "day" 1, gives "ads?ad=7&day=1".
    if (value.empty()) continue;
    link += separator + name + "=" + UrlEncode(value, "/");
    separator = '&';
  }
  return link;
}

std::string SourceField(const Config& config, const std::string& chosen) {
  if (config.data_sources.empty()) return "";
  std::string html = "<label>Store <select name=\"source\"><option value=\"\">embedded</option>";
  for (const DataSource& source : config.data_sources) {
    // These options have no value attribute, so the browser submits their text, which is the
    // source's name. If none matches the chosen name, the embedded store is preselected as the
    // first option.
    html += "<option" + std::string(source.name == chosen ? " selected" : "") + ">" +
            HtmlEscape(source.name) + "</option>";
  }
  return html + "</select></label>\n";
}

// Only the value is escaped; label, name and placeholder must already be fit for HTML.
std::string Input(const char* label, const char* name, const std::string& value,
                  const char* placeholder) {
  return "<label>" + std::string(label) + " <input name=\"" + name + "\" value=\"" +
         HtmlEscape(value) + "\" placeholder=\"" + placeholder + "\"></label>\n";
}

}  // namespace vokhost
