// Percent-encoding for URLs and form data.
#ifndef VOKHOST_UTIL_URL_H_
#define VOKHOST_UTIL_URL_H_

#include <string>
#include <string_view>

namespace vokhost {

// text with every byte percent-encoded (upper-case hexadecimal) except the
// unreserved ones (ASCII letters and digits, '-', '.', '_', '~') and those in
// keep (for example "/" for a path in a query value).
std::string UrlEncode(std::string_view text, std::string_view keep = {});

}  // namespace vokhost

#endif  // VOKHOST_UTIL_URL_H_
