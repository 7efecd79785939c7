// The host's plain pages: the error page and the message page.
#include "http/message_page.h"

#include "util/html.h"

namespace vokhost {

std::string HtmlContentType(Charset charset) {
  return "text/html; charset=" + std::string(CharsetName(charset));
}

HttpResponse ErrorPage(int status, Charset charset, const std::string& heading,
                       const std::vector<db::Report>& reports) {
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
  for (const db::Report& report : reports) {
    b += "<div class=\"vok-report\"><h2>" + report.title + "</h2>\n<p>" + report.advice +
         "</p></div>\n";
  }
  b += "</body></html>\n";
  return response;
}

HttpResponse MessagePage(int status, const std::string& heading, const std::string& text) {
  return ErrorPage(status, Charset::kUtf8, heading, {{HtmlEscape(heading), HtmlEscape(text)}});
}

}  // namespace vokhost
