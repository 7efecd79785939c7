// The frame every page under /_vokhost/ shares, and the pieces of their
// filter forms, links and downloads.
#ifndef VOKHOST_SITE_ADMIN_FRAME_H_
#define VOKHOST_SITE_ADMIN_FRAME_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "http/http_types.h"
#include "http/request_args.h"
#include "util/charset.h"

namespace vokhost {

// A complete HTML page: title as heading, content (HTML) below, never cached.
HttpResponse HtmlPage(Charset charset, const std::string& title, const std::string& content);

// A download of body as the CSV file `name`, in charset, never cached.
HttpResponse CsvFile(Charset charset, const std::string& name, std::string body);
// Appends one CSV record for a spreadsheet: a cell that begins with '=',
// '+', '-', '@', a tab or a CR gets a leading single quote, as OWASP advises,
// so that the spreadsheet shows it instead of running it as a formula.
void AppendSpreadsheetRecord(std::vector<std::string> cells, std::string* out);
// True iff name is empty (the embedded store) or a configured data source's
// name, exactly.
bool IsConfiguredSource(const Config& config, std::string_view name);

// The first value of argument `name`, or "" when there is none.
std::string Arg(const Arguments& args, std::string_view name);

// Returns true iff text is a whole non-negative decimal number (*out).
bool ParseCount(const std::string& text, int64_t* out);

// rate with two decimals ("12.50").
std::string Percent(double rate);

// A filter of a page's query string: name and value.
using QueryFilters = std::vector<std::pair<std::string, std::string>>;

// page with the non-empty filters of `keep` as its query string.
std::string Link(const std::string& page, const QueryFilters& keep);

// The form's choice of data source (none when only the embedded store is
// configured).
std::string SourceField(const Config& config, const std::string& chosen);

// A labelled text input of a filter form.
std::string Input(const char* label, const char* name, const std::string& value,
                  const char* placeholder = "");

}  // namespace vokhost

#endif  // VOKHOST_SITE_ADMIN_FRAME_H_
