// Escaping text for HTML pages.
#ifndef VOKHOST_UTIL_HTML_H_
#define VOKHOST_UTIL_HTML_H_

#include <string>
#include <string_view>

namespace vokhost {

// text with &, <, >, " and ' replaced by character references, safe in
// element content and in quoted attribute values.
std::string HtmlEscape(std::string_view text);

}  // namespace vokhost

#endif  // VOKHOST_UTIL_HTML_H_
