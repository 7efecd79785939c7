// The frame every page under /_vokhost/ shares.
#ifndef VOKHOST_SITE_ADMIN_FRAME_H_
#define VOKHOST_SITE_ADMIN_FRAME_H_

#include <string>
#include <string_view>

#include "http/http_types.h"
#include "util/charset.h"

namespace vokhost {

// A complete HTML page: title as heading, content (HTML) below, never cached.
HttpResponse HtmlPage(Charset charset, const std::string& title, const std::string& content);

}  // namespace vokhost

#endif  // VOKHOST_SITE_ADMIN_FRAME_H_
