// The host's plain pages: the error page with the reports of a failed
// request, and a short message page.
#ifndef VOKHOST_HTTP_MESSAGE_PAGE_H_
#define VOKHOST_HTTP_MESSAGE_PAGE_H_

#include <string>
#include <vector>

#include "http/http_types.h"
#include "util/charset.h"
#include "util/report.h"

namespace vokhost {

// The error page: status, a heading and the reports (HTML in site charset).
// The response keeps the heading and the reports' HTML apart too, for
// ApplyErrorTemplate.
HttpResponse ErrorPage(int status, Charset charset, const std::string& heading,
                       const std::vector<Report>& reports);

// A short page with a heading and an explanation (plain texts, escaped here).
HttpResponse MessagePage(int status, const std::string& heading, const std::string& text);

// Lays out an error page (one with error_heading set) in a site's template:
// an HTML page in `charset` where {{status}}, {{heading}} and {{reports}}
// stand for the status code, the heading and the reports.
void ApplyErrorTemplate(std::string_view layout, Charset charset, HttpResponse* response);

// The content type of an HTML answer in the site charset.
std::string HtmlContentType(Charset charset);

}  // namespace vokhost

#endif  // VOKHOST_HTTP_MESSAGE_PAGE_H_
