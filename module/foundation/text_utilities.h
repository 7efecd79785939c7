// Text services shared by the tags, the administration pages and the date
// and HTTP code: numbers to text in any radix and back, real numbers with a
// fixed number of decimals, HTML and URL encoding, and splitting a text at a
// separator.
#ifndef QUORVANE_FOUNDATION_TEXT_UTILITIES_H_
#define QUORVANE_FOUNDATION_TEXT_UTILITIES_H_

#include <cstdint>

#include "foundation/arrays.h"
#include "foundation/object.h"
#include "foundation/vok_string.h"

// The digits of value in radix (2-36, upper-case letters), padded with
// leading zeros to at least minimumDigits (0 counts as 1); "" for a radix of
// 0 or 1 (radix 1 has no digits) or above 36.
VOKString NumberToText(std::uint32_t value, std::uint8_t radix = 10,
                       std::uint8_t minimumDigits = 1);
// As NumberToText, with a leading "-" for negative values; the minimum
// counts digits only.
VOKString SignedToText(std::int32_t value, std::uint8_t radix = 10, std::uint8_t minimumDigits = 1);
// value in fixed notation with the given number of decimals, right-aligned
// with spaces in a field of at least 4 characters. Every finite double is
// written in full (no bound on the magnitude); infinities and NaN give
// "inf", "-inf" and "nan" padded the same way.
VOKString RealToText(double value, std::uint8_t decimals);
// Reads an optionally signed number in radix (up to 36) after trimming
// " \t\r\n", stopping at the first byte that is not a digit; in radix 10
// commas are skipped. Wraps in 32 bits without a check. 0 when nothing can be
// read or the radix is above 36.
std::int32_t TextToNumber(const VOKString& text, std::uint8_t radix = 10);
// Reads a decimal real number after leading white space (sign, digits,
// optional point and exponent), stopping at the first byte that does not
// fit; 0 when there are no digits. Independent of the C locale.
double TextToReal(const VOKString& text);
// The number a visitor typed: text read with TextToReal, truncated toward
// zero to a 64-bit integer, of which the low 32 bits are returned. A value
// outside the 64-bit range, and NaN, keep no bits (0), as the processor's
// own conversion gives.
std::uint32_t TypedNumberBits(const VOKString& text);

// Returns text with ", &, < and > as entities, the bytes 0xA0-0xFF as their
// Latin-1 entity names and 0x80-0x9F as numeric references "&#128;".
VOKString HtmlEncode(const VOKString& text);
// Replaces, in place, every byte that is not safe in a URL by "%" and two
// upper-case hexadecimal digits; with alsoReserved "/", ":" and "~" too.
// Returns true iff anything was encoded.
bool UrlEncode(VOKString& text, bool alsoReserved);

// Splits a text at every occurrence of a separator: a source with k
// separators has k + 1 pieces (adjacent separators give empty pieces); an
// empty source or separator gives no pieces.
class VOKTextSplitter : public VOKObject {
 public:
  // Flag: match the separator without regard to letter case.
  static constexpr std::uint32_t kIgnoreCase = 1;

  VOKTextSplitter(const VOKString& source, const VOKString& separator, std::uint32_t flags = 0);
  ~VOKTextSplitter() override;

  std::uint32_t PieceCount() const { return starts_.Count(); }
  // The index-th piece; "" when index is not below PieceCount().
  VOKString Piece(std::uint32_t index) const;

 private:
  VOKString source_;
  VOKString separator_;
  VOKIntegerArray starts_;  // start offset of each piece in source_
};

#endif  // QUORVANE_FOUNDATION_TEXT_UTILITIES_H_
