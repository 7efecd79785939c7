// The frame every page under /_vokhost/ shares, and the URL encoding of its
// links.
#ifndef VOKHOST_SITE_ADMIN_FRAME_H_
#define VOKHOST_SITE_ADMIN_FRAME_H_

#include <string>
#include <string_view>

#include "http/http_types.h"
#include "util/charset.h"

namespace vokhost {

// text with every byte but letters, digits and -_.~/ percent-encoded.
std::string UrlEncode(std::string_view text);

// A complete HTML page: title as heading, content (HTML) below, never cached.
HttpResponse HtmlPage(Charset charset, const std::string& title, const std::string& content);

}  // namespace vokhost

#endif  // VOKHOST_SITE_ADMIN_FRAME_H_
