// Number and text conversions, HTML and URL encoding, and the text
// splitter.
#include "foundation/text_utilities.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

// Turns numbers into text and back, encodes text for HTML and URLs, and cuts a text at its
// separators. The functions keep nothing between calls and build on each other: SignedToText and
// HtmlEncode take their digits from NumberToText, and TypedNumberBits reads through TextToReal.
// This digit table also supplies the hexadecimal digits of UrlEncode. Only the splitter holds
// data: its constructor records where each piece starts, and Piece cuts the pieces out on demand.
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The HTML 4.01 entity names of the bytes 0xA0 to 0xFF, in byte order.
constexpr const char* kLatin1Entities[96] = {
    "&nbsp;",   "&iexcl;",  "&cent;",   "&pound;",  "&curren;", "&yen;",    "&brvbar;", "&sect;",
    "&uml;",    "&copy;",   "&ordf;",   "&laquo;",  "&not;",    "&shy;",    "&reg;",    "&macr;",
    "&deg;",    "&plusmn;", "&sup2;",   "&sup3;",   "&acute;",  "&micro;",  "&para;",   "&middot;",
    "&cedil;",  "&sup1;",   "&ordm;",   "&raquo;",  "&frac14;", "&frac12;", "&frac34;", "&iquest;",
    "&Agrave;", "&Aacute;", "&Acirc;",  "&Atilde;", "&Auml;",   "&Aring;",  "&AElig;",  "&Ccedil;",
    "&Egrave;", "&Eacute;", "&Ecirc;",  "&Euml;",   "&Igrave;", "&Iacute;", "&Icirc;",  "&Iuml;",
    "&ETH;",    "&Ntilde;", "&Ograve;", "&Oacute;", "&Ocirc;",  "&Otilde;", "&Ouml;",   "&times;",
    "&Oslash;", "&Ugrave;", "&Uacute;", "&Ucirc;",  "&Uuml;",   "&Yacute;", "&THORN;",  "&szlig;",
    "&agrave;", "&aacute;", "&acirc;",  "&atilde;", "&auml;",   "&aring;",  "&aelig;",  "&ccedil;",
    "&egrave;", "&eacute;", "&ecirc;",  "&euml;",   "&igrave;", "&iacute;", "&icirc;",  "&iuml;",
    "&eth;",    "&ntilde;", "&ograve;", "&oacute;", "&ocirc;",  "&otilde;", "&ouml;",   "&divide;",
    "&oslash;", "&ugrave;", "&uacute;", "&ucirc;",  "&uuml;",   "&yacute;", "&thorn;",  "&yuml;",
};

// TextToNumber trims exactly these four bytes, while TextToReal also skips vertical tabs and form
// feeds.
constexpr const char* kTrimSet = " \t\r\n";

// The digit value of an upper-case byte, or 36 when it is not a digit.
std::uint32_t DigitValue(std::uint8_t byte) {
  // The fallback 36 is not below any radix TextToNumber accepts, so one comparison there ends the
  // number. Lower-case letters give 36 too, which is why the caller converts to upper case first.
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'A' && byte <= 'Z') return byte - 'A' + 10;
  return 36;
}

// True iff UrlEncode replaces the byte.
bool NeedsEscape(std::uint8_t b, bool alsoReserved) {
  // The range 0x22 to 0x26 includes "%" itself; left alone, it would look like the start of an
  // escape.
  if (b == 0x20 || (b >= 0x22 && b <= 0x26) || b == 0x2B || (b >= 0x3B && b <= 0x40) ||
      (b >= 0x5B && b <= 0x5E) || b == 0x60 || (b >= 0x7B && b <= 0x7D)) {
    return true;
  }
  return alsoReserved && (b == 0x2F || b == 0x3A || b == 0x7E);
}

}  // namespace

VOKString NumberToText(std::uint32_t value, std::uint8_t radix, std::uint8_t minimumDigits) {
  VOKString text;
  // Radix 1 has no digits of its own and would never reach 0.
  if (radix < 2 || radix > 36) return text;
  // Ten bytes hold the largest 32-bit value in decimal; smaller radices or a larger minimum let
  // the text grow.
  text.Reserve(10);
  const std::uint32_t minimum = minimumDigits == 0 ? 1 : minimumDigits;
  // The test comes after the first digit so that 0 gives "0" and not an empty text.
  do {
    text.Append(kDigits[value % radix]);
    value /= radix;
  } while (value != 0);
  while (text.Length() < minimum) text.Append('0');
  // Digits were appended lowest first and the padding last. For 7 in radix 2 with a minimum of 8
  // the text is "11100000" here and becomes "00000111".
  text.Reverse();
  return text;
}

VOKString SignedToText(std::int32_t value, std::uint8_t radix, std::uint8_t minimumDigits) {
  VOKString text;
  text.Reserve(10);
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    text.Append('-');
    // Negating in unsigned arithmetic also works for the smallest value: 0x80000000 stays
    // 0x80000000 and prints as 2147483648, which no positive int32 could hold.
    magnitude = 0u - magnitude;
  }
  text.Append(NumberToText(magnitude, radix, minimumDigits));
  return text;
}

VOKString RealToText(double value, std::uint8_t decimals) {
  // Room for the largest finite double in full: a sign, 309 integer digits,
  // the point and 255 decimals.
  constexpr int kFieldWidth = 4;
  // The longest result has 1 + 309 + 1 + 255 = 566 characters, so the conversion cannot run out of
  // room and its error code needs no test.
  char area[600];
  const std::to_chars_result result =
      std::to_chars(area, area + sizeof area, value, std::chars_format::fixed, decimals);
  const auto length = static_cast<std::uint32_t>(result.ptr - area);
  VOKString text;
  text.Reserve(length < kFieldWidth ? kFieldWidth : length);
  for (std::uint32_t pad = length; pad < kFieldWidth; ++pad) text.Append(' ');
  text.Append(area, length);
  return text;
}

// Radix 0 and 1 need no check of their own: a digit either stops the loop or adds 0, so the result
// is 0.
std::int32_t TextToNumber(const VOKString& text, std::uint8_t radix) {
  if (radix > 36) return 0;
  VOKString work(text);
  work.TrimLeading(kTrimSet);
  work.TrimTrailing(kTrimSet);
  if (work.IsEmpty()) return 0;
  work.ToUpper();
  const auto* p = reinterpret_cast<const std::uint8_t*>(work.Text());
  const std::uint32_t length = work.Length();
  std::uint32_t i = 0;
  bool negative = false;
  if (p[0] == '-') {
    negative = true;
    i = 1;
  } else if (p[0] == '+') {
    i = 1;
  }
  std::uint32_t result = 0;
  for (; i < length && p[i] != 0; ++i) {
    // "1,024" reads as 1024 in radix 10, but "1,0" in radix 16 stops at the comma and gives 1.
    if (radix == 10 && p[i] == ',') continue;
    const std::uint32_t digit = DigitValue(p[i]);
    if (digit >= radix) break;
    // Unsigned arithmetic makes the wrap well defined: "4294967297" is 2^32 + 1 and gives 1.
    result = result * radix + digit;
  }
  return static_cast<std::int32_t>(negative ? 0u - result : result);
}

double TextToReal(const VOKString& text) {
  const char* p = text.Text();
  const char* end = p + std::strlen(p);
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  // The sign is read here because std::from_chars does not accept a leading "+".
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // A second sign is not part of a number.
  if (p < end && (*p == '+' || *p == '-')) return 0.0;
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(p, end, value);
  if (result.ec == std::errc::invalid_argument) return 0.0;
  // from_chars leaves value unchanged in this case, so the text itself must tell which way it went
  // out of range.
  if (result.ec == std::errc::result_out_of_range) {
    // Too large overflows to infinity; too small underflows to zero.
    const char* exponent = p;
    while (exponent < result.ptr && *exponent != 'e' && *exponent != 'E') ++exponent;
    // The sign of the exponent decides: "1e-400" gives 0 and "1e400" infinity. Without an exponent
    // the first character is used instead.
    const bool tiny = exponent < result.ptr ? exponent[1] == '-' : *p == '0' || *p == '.';
    value = tiny ? 0.0 : HUGE_VAL;
  }
  return negative ? -value : value;
}

std::uint32_t TypedNumberBits(const VOKString& text) {
  const double value = std::trunc(TextToReal(text));
  // The range test must come before the cast, since converting a double outside the 64-bit range
  // is undefined. The bound is 2^63, and infinity fails it too.
  if (std::isnan(value) || std::fabs(value) >= 9223372036854775808.0) return 0;
  // Going through 64 bits keeps the two's complement low half: -3 gives 0xFFFFFFFD and 4294967297
  // gives 1.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

VOKString HtmlEncode(const VOKString& text) {
  VOKString out;
  out.Reserve(text.Length());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.Text());
  // The loop runs to the length and not to a NUL, so NUL bytes are copied like other bytes.
  for (std::uint32_t i = 0, n = text.Length(); i < n; ++i) {
    const std::uint8_t b = p[i];
    switch (b) {
      case '"':
        out.Append("&quot;");
        break;
      case '&':
        out.Append("&amp;");
        break;
      case '<':
        out.Append("&lt;");
        break;
      case '>':
        out.Append("&gt;");
        break;
      default:
        if (b < 0x80) {
          out.Append(static_cast<char>(b));
        } else if (b >= 0xA0) {
          // The table begins at 0xA0, so 0xE9 takes entry 73, "&eacute;".
          out.Append(kLatin1Entities[b - 0xA0]);
        } else {
          out.Append("&#");
          out.Append(NumberToText(b, 10, 3));
          out.Append(';');
        }
    }
  }
  return out;
}

bool UrlEncode(VOKString& text, bool alsoReserved) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.Text());
  const std::uint32_t n = text.Length();
  std::uint32_t escapes = 0;
  for (std::uint32_t i = 0; i < n; ++i) escapes += NeedsEscape(p[i], alsoReserved) ? 1 : 0;
  // Nothing to encode leaves the text as it is, with no new block allocated.
  if (escapes == 0) return false;
  VOKString out;
  // Each escape turns one byte into three: "a b/c" with one escape needs 5 + 2 = 7 bytes.
  out.Reserve(n + 2 * escapes);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (NeedsEscape(p[i], alsoReserved)) {
      const char escape[3] = {'%', kDigits[p[i] >> 4], kDigits[p[i] & 0xF]};
      out.Append(escape, 3);
    } else {
      out.Append(static_cast<char>(p[i]));
    }
  }
  // p points into the old text, so the result is built apart and moved in only after the last
  // read.
  text = std::move(out);
  return true;
}

VOKTextSplitter::VOKTextSplitter(const VOKString& source, const VOKString& separator,
                                 std::uint32_t flags) {
  if (source.IsEmpty() || separator.IsEmpty()) return;
  source_ = source;
  separator_ = separator;
  // Other bits are dropped, so none of them can change how Find searches.
  const std::uint32_t findFlags = flags & kIgnoreCase;
  std::uint32_t p = 0;
  for (;;) {
    // The start is recorded before the search, so the piece after the last separator counts even
    // when it is empty: "," gives the starts 0 and 1.
    starts_.Insert(p);
    std::uint32_t found;
    if (!source_.Find(separator_, p, VOKString::kToEnd, findFlags, found)) break;
    p = found + separator_.Length();
  }
}

VOKTextSplitter::~VOKTextSplitter() = default;

VOKString VOKTextSplitter::Piece(std::uint32_t index) const {
  const std::uint32_t n = starts_.Count();
  if (index >= n) return VOKString();
  if (n == 1) return source_;
  const std::uint32_t start = *starts_.At(index);
  if (index == n - 1) return source_.Substring(start);
  // A piece ends where the separator before the next start begins. "a,,b" has starts 0, 2 and 3,
  // so piece 1 has 3 - 1 - 2 = 0 bytes.
  return source_.Substring(start, *starts_.At(index + 1) - separator_.Length() - start);
}
