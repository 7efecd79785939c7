// Letter case of ASCII text: header names, tag and action names, media
// types. Bytes outside A-Z are left as they are, whatever the locale.
#ifndef VOKHOST_UTIL_ASCII_H_
#define VOKHOST_UTIL_ASCII_H_

#include <string>
#include <string_view>

namespace vokhost {

inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text);

// Whether a and b are the same but for the case of ASCII letters.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace vokhost

#endif  // VOKHOST_UTIL_ASCII_H_
