// The host's plain pages: the error page with the reports of a failed
// request, and a short message page.
#ifndef VOKHOST_HTTP_MESSAGE_PAGE_H_
#define VOKHOST_HTTP_MESSAGE_PAGE_H_

#include <string>
#include <vector>

#include "db/engine.h"
#include "http/http_types.h"
#include "util/charset.h"

namespace vokhost {

// The error page: status, a heading and the reports (HTML in site charset).
HttpResponse ErrorPage(int status, Charset charset, const std::string& heading,
                       const std::vector<db::Report>& reports);

// A short page with a heading and an explanation (plain texts, escaped here).
HttpResponse MessagePage(int status, const std::string& heading, const std::string& text);

// The content type of an HTML answer in the site charset.
std::string HtmlContentType(Charset charset);

}  // namespace vokhost

#endif  // VOKHOST_HTTP_MESSAGE_PAGE_H_
