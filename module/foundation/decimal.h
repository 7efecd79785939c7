// VOKDecimal: an exact signed decimal number with a declared precision (total
// digits) and scale (digits after the point), possibly empty. Arithmetic never
// throws; a failure shows in the value itself.
#ifndef QUORVANE_FOUNDATION_DECIMAL_H_
#define QUORVANE_FOUNDATION_DECIMAL_H_

#include <cstdint>

#include "foundation/object.h"
#include "foundation/vok_string.h"

// The value is kept in a packed form whose bytes, compared as signed 8-bit
// values (the shorter form read as if it ended in a 0 byte), order exactly as
// the numbers do, with an empty value below every number:
//   byte 0    'p' positive, 'n' negative, 'o' zero (a zero is just "o");
//   byte 1    the exponent E of the leading digit, stored as E + 10 when
//             E >= 0 and E - 10 when E < 0;
//   bytes 2.. the significant digits two per byte, 10 * first + second + 10,
//             an odd last digit paired with 0, trailing "00" bytes dropped.
// Bytes 1.. are negated for a negative number. 123.45 is 70 0C 16 2C 3C.
//
// Failures, and what they leave in the value:
//   - a sign after the number has begun, a character that is not a digit,
//     point or sign, or blanks followed by more text: empty;
//   - more integer digits than precision - scale allows: empty when parsing
//     or rounding, and the left operand unchanged in arithmetic;
//   - a second decimal point in a text: zero;
//   - division or remainder by zero: the maximum constant, parsed with the
//     value's own precision and scale (empty with the defaults, since fifty
//     nines exceed the integer capacity of 30).
//
// Choices of this implementation:
//   - Parsing stops at the first fraction digit beyond the scale; that digit
//     rounds the kept digits half away from zero (0.123456785 at scale 8 is
//     0.12345679), so a parsed value never has more fraction digits than its
//     scale. A carry that overflows the integer capacity leaves it empty.
//   - The remainder takes the sign of the dividend (truncating division, as
//     C++'s % does): -7 % 3 is -1 and 7 % -3 is 1. A remainder with more
//     fraction digits than the left scale is rounded to it, and a quotient
//     with more integer digits than the capacity leaves the dividend
//     unchanged, as it does for /.
//   - The result of an operation is checked against the integer capacity
//     before it is rounded (an overflow leaves the left operand unchanged);
//     a carry of that rounding which overflows makes the value empty.
class VOKDecimal : public VOKObject {
 public:
  // Named constants, as text.
  static constexpr const char* kZero = "0";
  static constexpr const char* kOne = "1";
  static constexpr const char* kPi = "3.14159265358979";
  static constexpr const char* kPi48 = "3.141592653589793238462643383279502884197169399375";
  static constexpr const char* kE = "2.718281828";
  static constexpr const char* kMaximum = "99999999999999999999999999999999999999999999999999";

  static constexpr std::int32_t kDefaultPrecision = 38;
  static constexpr std::int32_t kDefaultScale = 8;
  static constexpr std::int32_t kMaximumPrecision = 100;

  // An empty value, precision 38, scale 8.
  VOKDecimal();
  // An empty value whose precision and scale are set by SetPrecisionAndScale
  // from 0/0: an invalid pair leaves both 0 (and every text then parses to
  // empty or zero).
  VOKDecimal(std::int32_t precision, std::int32_t scale);
  VOKDecimal(std::int32_t precision, std::int32_t scale, const char* text);
  VOKDecimal(std::int32_t precision, std::int32_t scale, const VOKString& text);
  // The value of a number or text, precision 38, scale 8.
  explicit VOKDecimal(std::int32_t value);
  explicit VOKDecimal(std::uint32_t value);
  explicit VOKDecimal(const VOKString& text);
  explicit VOKDecimal(const char* text);
  VOKDecimal(const VOKDecimal& other) = default;
  ~VOKDecimal() override;

  // Takes the other value with its precision and scale.
  VOKDecimal& operator=(const VOKDecimal& other) = default;
  // The others parse with this value's own precision and scale; a null or
  // empty text makes the value empty.
  VOKDecimal& operator=(std::int32_t value);
  VOKDecimal& operator=(std::uint32_t value);
  VOKDecimal& operator=(const VOKString& text);
  VOKDecimal& operator=(const char* text);
  // The value units * 10^-places (places 0..18) with this value's precision
  // and scale, as parsing its text would leave it: rounded half away from
  // zero to the scale, empty with more integer digits than the capacity.
  VOKDecimal& AssignScaled(std::int64_t units, std::int32_t places);

  // "" when empty, "0" for zero, otherwise plain decimal notation without
  // exponent, grouping or trailing fraction zeros: 123.45, -0.05, 100.
  VOKString ToText() const;
  // True with *units = the value * 10^places (places 0..18) when that is a
  // whole number that fits in 64 bits (an empty value gives 0); false
  // otherwise.
  bool ToScaled(std::int32_t places, std::int64_t* units) const;
  // The integer part (toward zero) as a 32-bit integer, wrapping like
  // TextToNumber; 0 when empty.
  std::int32_t ToInteger() const;

  bool IsEmpty() const { return length_ == 0; }
  bool IsZeroOrEmpty() const { return length_ <= 1; }
  bool IsNegative() const { return length_ > 1 && packed_[0] == kNegativeKind; }
  // Significant digits after the point (0 for zero and empty).
  std::int32_t FractionDigits() const;
  // Digits before the point (0 when the magnitude is below 1).
  std::int32_t IntegerDigits() const;

  std::int32_t Precision() const { return precision_; }
  std::int32_t Scale() const { return scale_; }
  // precision must be -1 or 1..100 and scale -1..precision (-1 keeps the
  // current one), or nothing changes. Nothing changes either when the integer
  // capacity shrinks below the value's integer digits. Otherwise both are
  // stored and the value is rounded to the new scale.
  void SetPrecisionAndScale(std::int32_t precision, std::int32_t scale);

  // In place on the left operand, which keeps its precision and scale except
  // that adding to a zero or empty value copies the right operand (for -=
  // its negation) with its precision and scale.
  VOKDecimal& operator+=(const VOKDecimal& other);
  VOKDecimal& operator-=(const VOKDecimal& other);
  VOKDecimal& operator*=(const VOKDecimal& other);
  VOKDecimal& operator/=(const VOKDecimal& other);
  VOKDecimal& operator%=(const VOKDecimal& other);

  // The packed form above: PackedLength() bytes (0 for empty).
  std::uint32_t PackedLength() const { return length_; }
  const std::int8_t* PackedBytes() const { return packed_; }

  // Three-way comparison by packed form: negative, 0 or positive.
  static int Compare(const VOKDecimal& a, const VOKDecimal& b);

 private:
  friend class DecimalArithmetic;

  static constexpr std::int8_t kPositiveKind = 'p';
  static constexpr std::int8_t kNegativeKind = 'n';
  static constexpr std::int8_t kZeroKind = 'o';
  static constexpr int kMaxPacked = 2 + kMaximumPrecision / 2;

  void Parse(const char* text, std::uint32_t length);
  void AddSigned(const VOKDecimal& other, bool negate);
  void SetEmpty() { length_ = 0; }
  void SetZero() {
    packed_[0] = kZeroKind;
    length_ = 1;
  }

  std::int8_t packed_[kMaxPacked];
  std::uint8_t length_ = 0;
  std::int32_t precision_ = kDefaultPrecision;
  std::int32_t scale_ = kDefaultScale;
};

VOKDecimal operator+(const VOKDecimal& a, const VOKDecimal& b);
VOKDecimal operator-(const VOKDecimal& a, const VOKDecimal& b);
VOKDecimal operator*(const VOKDecimal& a, const VOKDecimal& b);
VOKDecimal operator*(const VOKDecimal& a, std::int32_t b);
VOKDecimal operator/(const VOKDecimal& a, const VOKDecimal& b);
VOKDecimal operator%(const VOKDecimal& a, const VOKDecimal& b);

inline bool operator<(const VOKDecimal& a, const VOKDecimal& b) {
  return VOKDecimal::Compare(a, b) < 0;
}
inline bool operator>(const VOKDecimal& a, const VOKDecimal& b) {
  return VOKDecimal::Compare(a, b) > 0;
}
inline bool operator>=(const VOKDecimal& a, const VOKDecimal& b) {
  return VOKDecimal::Compare(a, b) >= 0;
}
inline bool operator<=(const VOKDecimal& a, const VOKDecimal& b) {
  return VOKDecimal::Compare(a, b) <= 0;
}
// Equal values (precision and scale take no part); two empty values are equal.
inline bool operator==(const VOKDecimal& a, const VOKDecimal& b) {
  return VOKDecimal::Compare(a, b) == 0;
}
inline bool operator<(const VOKDecimal& a, std::int32_t b) { return a < VOKDecimal(b); }

// Sums, differences and quotients of operands with few digits are computed
// on 64-bit integers, with the same results as the digit-by-digit path;
// false makes every operation take that path (for tests that compare them).
void SetDecimalShortcutsForTesting(bool enabled);

#endif  // QUORVANE_FOUNDATION_DECIMAL_H_
