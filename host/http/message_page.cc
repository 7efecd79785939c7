// The host's plain pages: the error page and the message page.
#include "http/message_page.h"

#include "util/html.h"

namespace vokhost {

// Builds HTML answers as whole documents in memory. ErrorPage writes a default layout and also
// keeps the heading and the reports' HTML in the response, so that ApplyErrorTemplate can later
// replace the body with the same parts laid out in a site's template. MessagePage goes through
// ErrorPage with a single untitled report.
std::string HtmlContentType(Charset charset) {
  static const std::string kUtf8 = "text/html; charset=" + std::string(CharsetName(Charset::kUtf8));
  static const std::string kLatin1 =
      "text/html; charset=" + std::string(CharsetName(Charset::kLatin1));
  return charset == Charset::kLatin1 ? kLatin1 : kUtf8;
}

HttpResponse ErrorPage(int status, Charset charset, const std::string& heading,
                       const std::vector<Report>& reports) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", HtmlContentType(charset));
  response.headers.emplace_back("Cache-Control", "no-store");
  std::string& b = response.body;
  b = "<!DOCTYPE html>\n<html><head><meta charset=\"" + std::string(CharsetName(charset)) +
      "\"><title>" + HtmlEscape(heading) +
      "</title>\n<style>body{font-family:sans-serif;max-width:46em;margin:2em auto}"
      ".vok-report{border-left:4px solid #b00;padding:.2em 1em;margin:1em 0}</style>"
      "</head>\n<body>\n<h1>" +
      HtmlEscape(heading) + "</h1>\n";
  std::string& r = response.error_reports;
  // Title and advice go in as HTML, so plain text must be escaped beforehand, as MessagePage does.
  for (const Report& report : reports) {
    // A report without a title is the host's note or message, not an error.
    r += report.title.empty() ? "<div class=\"vh-note\"><p>" + report.advice + "</p></div>\n"
                              : "<div class=\"vok-report\"><h2>" + report.title + "</h2>\n<p>" +
                                    report.advice + "</p></div>\n";
  }
  b += r + "</body></html>\n";
  // Kept unescaped because ApplyErrorTemplate escapes it; escaping here too would turn "&" into
  // "&amp;amp;".
  response.error_heading = heading;
  response.error_latin1 = charset == Charset::kLatin1;
  return response;
}

HttpResponse MessagePage(int status, const std::string& heading, const std::string& text) {
  return ErrorPage(status, Charset::kUtf8, heading, {{"", HtmlEscape(text)}});
}

void ApplyErrorTemplate(std::string_view layout, Charset charset, HttpResponse* response) {
  // Converts only when the page and the template differ in charset: a UTF-8 page in a Latin-1
  // template goes through Utf8ToLatin1.
  auto in_site_charset = [&](const std::string& text) {
    if (response->error_latin1 == (charset == Charset::kLatin1)) return text;
    return charset == Charset::kLatin1 ? Utf8ToLatin1(text) : Latin1ToUtf8(text);
  };
  const std::pair<std::string_view, std::string> fills[] = {
      {"{{status}}", std::to_string(response->status)},
      {"{{heading}}", in_site_charset(HtmlEscape(response->error_heading))},
      {"{{reports}}", in_site_charset(response->error_reports)},
  };
  std::string body;
  // One pass over the layout: inserted text is not scanned again, so a report containing
  // "{{status}}" shows it literally. Unknown marks are copied character by character.
  for (size_t i = 0; i < layout.size();) {
    bool filled = false;
    for (const auto& [mark, text] : fills) {
      if (layout.substr(i, mark.size()) == mark) {
        body += text;
        i += mark.size();
        filled = true;
        break;
      }
    }
    if (!filled) body.push_back(layout[i++]);
  }
  response->body = std::move(body);
  // ErrorPage declared its own charset, but the new body is in the template's.
  for (auto& [name, value] : response->headers) {
    if (name == "Content-Type") value = HtmlContentType(charset);
  }
}

}  // namespace vokhost
