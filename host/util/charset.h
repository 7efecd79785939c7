// Conversions between the site's character set and the ISO-8859-1 bytes that
// modules read and write.
#ifndef VOKHOST_UTIL_CHARSET_H_
#define VOKHOST_UTIL_CHARSET_H_

#include <string>
#include <string_view>

namespace vokhost {

enum class Charset { kUtf8, kLatin1 };

// The name used in Content-Type ("utf-8" or "iso-8859-1").
std::string_view CharsetName(Charset charset);

// Converts UTF-8 text to ISO-8859-1. A character above U+00FF becomes the
// numeric reference "&#N;" (as browsers do for forms); a byte that does not
// start or continue a valid sequence is taken as the Latin-1 character of
// that byte, so no input is ever lost.
std::string Utf8ToLatin1(std::string_view utf8);

// Converts ISO-8859-1 bytes to UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);

// Text travelling to a module: converted when the site is UTF-8.
std::string ToModule(Charset site, std::string_view text);
// Text coming from a module: converted when the site is UTF-8.
std::string FromModule(Charset site, std::string_view text);

// Appends the UTF-8 encoding of code point cp (cp <= 0x10FFFF) to out.
void AppendUtf8(unsigned cp, std::string* out);

}  // namespace vokhost

#endif  // VOKHOST_UTIL_CHARSET_H_
