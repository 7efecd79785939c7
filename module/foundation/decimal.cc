// VOKDecimal: parsing, text, rounding and arithmetic on the packed form. The
// arithmetic unpacks both operands into little-endian digit arrays, works on
// the exact magnitudes, and packs the rounded result.
#include "foundation/decimal.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

namespace {

// Off only in tests that compare the integer shortcuts with the digit-by-digit
// path they stand in for.
std::atomic<bool> shortcutsEnabled{true};

bool Shortcuts() { return shortcutsEnabled.load(std::memory_order_relaxed); }

// A magnitude: digit[i] * 10^(low + i) summed over i < count; digit values
// 0..9, least significant first. Big enough for any exact sum, product,
// shifted dividend or aligned remainder of two values of precision <= 100.
struct Wide {
  static constexpr int kCapacity = 448;
  int low = 0;
  int count = 0;
  std::uint8_t digit[kCapacity];

  // Drops zero digits at both ends; a zero magnitude gets count 0.
  void Normalize() {
    while (count > 0 && digit[count - 1] == 0) --count;
    int skip = 0;
    while (skip < count && digit[skip] == 0) ++skip;
    if (skip > 0) {
      std::memmove(digit, digit + skip, count - skip);
      count -= skip;
      low += skip;
    }
    if (count == 0) low = 0;
  }
  bool IsZero() const { return count == 0; }
  // Exponent of the leading digit; meaningful only for a normalized non-zero.
  int Lead() const { return low + count - 1; }
  int IntegerDigits() const { return Lead() >= 0 ? Lead() + 1 : 0; }
  int FractionDigits() const { return low < 0 ? -low : 0; }
  // The digit at power p of ten (0 outside the digits).
  std::uint8_t At(int p) const {
    const int i = p - low;
    return i >= 0 && i < count ? digit[i] : 0;
  }
};

int CompareMagnitudes(const Wide& a, const Wide& b) {
  if (a.IsZero() || b.IsZero()) return a.IsZero() ? (b.IsZero() ? 0 : -1) : 1;
  if (a.Lead() != b.Lead()) return a.Lead() < b.Lead() ? -1 : 1;
  const int bottom = a.low < b.low ? a.low : b.low;
  for (int p = a.Lead(); p >= bottom; --p) {
    if (a.At(p) != b.At(p)) return a.At(p) < b.At(p) ? -1 : 1;
  }
  return 0;
}

void AddMagnitudes(const Wide& a, const Wide& b, Wide& out) {
  const int bottom = a.low < b.low ? a.low : b.low;
  const int top = a.Lead() > b.Lead() ? a.Lead() : b.Lead();
  out.low = bottom;
  out.count = top - bottom + 2;
  int carry = 0;
  for (int i = 0; i < out.count; ++i) {
    const int p = bottom + i;
    const int sum = a.At(p) + b.At(p) + carry;
    out.digit[i] = static_cast<std::uint8_t>(sum % 10);
    carry = sum / 10;
  }
  out.Normalize();
}

// out = a - b for a >= b.
void SubtractMagnitudes(const Wide& a, const Wide& b, Wide& out) {
  const int bottom = a.low < b.low ? a.low : b.low;
  out.low = bottom;
  out.count = a.Lead() - bottom + 1;
  int borrow = 0;
  for (int i = 0; i < out.count; ++i) {
    const int p = bottom + i;
    int d = a.At(p) - b.At(p) - borrow;
    borrow = d < 0;
    if (borrow) d += 10;
    out.digit[i] = static_cast<std::uint8_t>(d);
  }
  out.Normalize();
}

void MultiplyMagnitudes(const Wide& a, const Wide& b, Wide& out) {
  out.low = a.low + b.low;
  out.count = a.count + b.count;
  std::uint32_t sums[Wide::kCapacity];
  std::memset(sums, 0, sizeof(sums[0]) * out.count);
  for (int i = 0; i < a.count; ++i) {
    if (a.digit[i] == 0) continue;
    for (int j = 0; j < b.count; ++j) sums[i + j] += a.digit[i] * b.digit[j];
  }
  std::uint32_t carry = 0;
  for (int k = 0; k < out.count; ++k) {
    const std::uint32_t v = sums[k] + carry;
    out.digit[k] = static_cast<std::uint8_t>(v % 10);
    carry = v / 10;
  }
  out.Normalize();
}

// Magnitudes of at most this many digits (exponent left aside) take the
// shortcuts: the integer of their digits, shifted as the operation needs,
// fits in 64 bits (10^19 - 1 < 2^64). The shortcuts unpack and pack such
// values without the digit arrays.
constexpr int kShortDigits = 19;

// 10^k for 0 <= k <= 19.
constexpr auto kPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  powers[0] = 1;
  for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = powers[k - 1] * 10;
  return powers;
}();

std::uint64_t PowerOfTen(int k) { return kPowersOfTen[static_cast<std::size_t>(k)]; }

// A magnitude of at most 19 digits held as an integer: digits * 10^low,
// normalized (no trailing zero digit) unless zero; count is the number of
// its digits. What the shortcuts work on instead of a Wide.
struct Short {
  std::uint64_t digits = 0;
  int low = 0;
  int count = 0;

  // Drops the trailing zero digits and counts the rest.
  void Normalize() {
    count = 0;
    if (digits == 0) {
      low = 0;
      return;
    }
    while (digits % 10 == 0) {
      digits /= 10;
      ++low;
    }
    // log10 from the bit length (1233 / 4096 ~ log10(2)), corrected by one
    // comparison.
    const int estimate = (64 - std::countl_zero(digits)) * 1233 >> 12;
    count = estimate + (digits >= PowerOfTen(estimate) ? 1 : 0);
  }
  int Lead() const { return low + count - 1; }
  int IntegerDigits() const { return Lead() >= 0 ? Lead() + 1 : 0; }
};

// Compares the integers held in the first na and nb digits of a and b
// (least significant first, no leading zeros).
int CompareIntegers(const std::uint8_t* a, int na, const std::uint8_t* b, int nb) {
  if (na != nb) return na < nb ? -1 : 1;
  for (int i = na - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Integer long division of the digit strings of n and d (their exponents are
// ignored): quotient and remainder as integers, by repeated subtraction, one
// quotient digit per dividend digit.
void DivideIntegers(const Wide& n, const Wide& d, Wide& quotient, Wide& remainder) {
  int nd = d.count;
  while (nd > 0 && d.digit[nd - 1] == 0) --nd;
  std::uint8_t* r = remainder.digit;
  int nr = 0;
  quotient.low = 0;
  quotient.count = n.count;
  for (int i = n.count - 1; i >= 0; --i) {
    // r = r * 10 + the next digit
    if (nr > 0 || n.digit[i] != 0) {
      std::memmove(r + 1, r, nr);
      r[0] = n.digit[i];
      ++nr;
    }
    std::uint8_t q = 0;
    while (CompareIntegers(r, nr, d.digit, nd) >= 0) {
      int borrow = 0;
      for (int k = 0; k < nr; ++k) {
        int v = r[k] - (k < nd ? d.digit[k] : 0) - borrow;
        borrow = v < 0;
        r[k] = static_cast<std::uint8_t>(borrow ? v + 10 : v);
      }
      while (nr > 0 && r[nr - 1] == 0) --nr;
      ++q;
    }
    quotient.digit[i] = q;
  }
  quotient.Normalize();
  remainder.low = 0;
  remainder.count = nr;
  remainder.Normalize();
}

// Rounds to s decimal places, half away from zero: the digit after place s
// decides. Returns the magnitude normalized.
void RoundMagnitude(Wide& w, int s) {
  if (w.IsZero() || w.low >= -s) return;
  const int drop = -s - w.low;
  if (drop > w.count) {
    w.count = 0;
    w.low = 0;
    return;
  }
  const bool up = w.digit[drop - 1] >= 5;
  std::memmove(w.digit, w.digit + drop, w.count - drop);
  w.count -= drop;
  w.low = -s;
  if (up) {
    int i = 0;
    while (i < w.count && w.digit[i] == 9) w.digit[i++] = 0;
    if (i == w.count) w.digit[w.count++] = 0;
    ++w.digit[i];
  }
  w.Normalize();
}

// Shifts the digits of w up by k places into out (k >= 0), keeping low.
void ShiftUp(const Wide& w, int k, Wide& out) {
  out.low = 0;
  out.count = w.count + k;
  std::memset(out.digit, 0, k);
  std::memcpy(out.digit + k, w.digit, w.count);
}

}  // namespace

// Unpacking and packing between VOKDecimal and Wide.
class DecimalArithmetic {
 public:
  // Returns the sign (-1, 0, +1) and, for a non-zero value, its magnitude.
  static int Unpack(const VOKDecimal& v, Wide& w) {
    w.low = 0;
    w.count = 0;
    if (v.length_ <= 1) return 0;
    const bool negative = v.packed_[0] == VOKDecimal::kNegativeKind;
    const auto byte = [&](int i) { return negative ? -v.packed_[i] : v.packed_[i]; };
    const int e = byte(1);
    const int lead = e >= 10 ? e - 10 : e + 10;
    const int pairs = v.length_ - 2;
    int n = pairs * 2;
    for (int i = 0; i < pairs; ++i) {
      const int pair = byte(2 + i) - 10;
      w.digit[n - 1 - 2 * i] = static_cast<std::uint8_t>(pair / 10);
      w.digit[n - 2 - 2 * i] = static_cast<std::uint8_t>(pair % 10);
    }
    w.count = n;
    w.low = lead - n + 1;
    w.Normalize();
    return negative ? -1 : 1;
  }

  // Unpack for a value of at most nine digit pairs (18 digits), straight
  // from the packed bytes into a Short; false for a longer one. Zero gives
  // sign 0.
  static bool UnpackShort(const VOKDecimal& v, int* sign, Short& w) {
    w = Short();
    *sign = 0;
    if (v.length_ <= 1) return true;
    const int pairs = v.length_ - 2;
    if (pairs > 9) return false;
    const bool negative = v.packed_[0] == VOKDecimal::kNegativeKind;
    const auto byte = [&](int i) { return negative ? -v.packed_[i] : v.packed_[i]; };
    const int e = byte(1);
    const int lead = e >= 10 ? e - 10 : e + 10;
    for (int i = 0; i < pairs; ++i) {
      w.digits = w.digits * 100 + static_cast<std::uint64_t>(byte(2 + i) - 10);
    }
    w.low = lead - 2 * pairs + 1;
    const int first = pairs > 0 ? byte(2) - 10 : 0;
    const int last = pairs > 0 ? byte(1 + pairs) - 10 : 0;
    if (first >= 10 && last % 10 != 0) {
      w.count = 2 * pairs;  // packed as Pack does: no zero digit at either end
    } else if (first >= 10 && last != 0) {
      w.digits /= 10;  // the pad digit of an odd count
      ++w.low;
      w.count = 2 * pairs - 1;
    } else {
      w.Normalize();
    }
    *sign = w.digits == 0 ? 0 : negative ? -1 : 1;
    return true;
  }

  // v +/- other (both non-zero) when both magnitudes, aligned to the lower
  // exponent, have at most 18 digits, so that their sum stays below
  // 2 * 10^18; false (v untouched) otherwise.
  static bool AddShort(VOKDecimal& v, const VOKDecimal& other, bool negate, bool round) {
    Short a, b;
    int signA = 0, signB = 0;
    if (!UnpackShort(v, &signA, a) || !UnpackShort(other, &signB, b)) return false;
    if (negate) signB = -signB;
    const int bottom = a.low < b.low ? a.low : b.low;
    if (a.count + (a.low - bottom) > kShortDigits - 1 ||
        b.count + (b.low - bottom) > kShortDigits - 1) {
      return false;
    }
    const std::uint64_t x = a.digits * PowerOfTen(a.low - bottom);
    const std::uint64_t y = b.digits * PowerOfTen(b.low - bottom);
    Short sum;
    sum.low = bottom;
    int sign = signA;
    if (signA == signB) {
      sum.digits = x + y;
    } else if (x == y) {
      v.SetZero();
      return true;
    } else if (x > y) {
      sum.digits = x - y;
    } else {
      sum.digits = y - x;
      sign = signB;
    }
    StoreShort(v, sign, sum, round);
    return true;
  }

  // v * other (both non-zero) when the product has at most 19 digits.
  static bool MultiplyShort(VOKDecimal& v, const VOKDecimal& other) {
    Short a, b;
    int signA = 0, signB = 0;
    if (!UnpackShort(v, &signA, a) || !UnpackShort(other, &signB, b)) return false;
    if (a.count + b.count > kShortDigits) return false;
    Short product;
    product.digits = a.digits * b.digits;
    product.low = a.low + b.low;
    StoreShort(v, signA * signB, product, true);
    return true;
  }

  // The quotient of Divide (both non-zero) when the shifted dividend and
  // divisor have at most 19 digits: T = trunc(|v| / |divisor| *
  // 10^(scale + 1)), rounded on its last digit.
  static bool DivideShort(VOKDecimal& v, const VOKDecimal& divisor) {
    Short a, b;
    int signA = 0, signB = 0;
    if (!UnpackShort(v, &signA, a) || !UnpackShort(divisor, &signB, b)) return false;
    if (a.Lead() - b.Lead() > Capacity(v)) return true;  // v stays
    const int k = a.low - b.low + v.scale_ + 1;
    if (a.count + (k > 0 ? k : 0) > kShortDigits || b.count + (k < 0 ? -k : 0) > kShortDigits) {
      return false;
    }
    const std::uint64_t top = a.digits * PowerOfTen(k > 0 ? k : 0);
    const std::uint64_t bottom = b.digits * PowerOfTen(k < 0 ? -k : 0);
    Short quotient;
    quotient.digits = top / bottom;
    quotient.low = -(v.scale_ + 1);
    StoreShort(v, signA * signB, quotient, true);
    return true;
  }

  // Writes the kind and exponent bytes of a non-zero value whose leading
  // digit pair is `lead`. Returns the sign its digit pairs are stored with.
  static int PackHead(VOKDecimal& v, int sign, int lead) {
    const int stored = lead >= 0 ? lead + 10 : lead - 10;
    const int s = sign < 0 ? -1 : 1;
    v.packed_[0] = sign < 0 ? VOKDecimal::kNegativeKind : VOKDecimal::kPositiveKind;
    v.packed_[1] = static_cast<std::int8_t>(s * stored);
    return s;
  }

  // Pack for a normalized Short.
  static void PackShort(VOKDecimal& v, int sign, const Short& w) {
    if (w.digits == 0 || sign == 0) {
      v.SetZero();
      return;
    }
    const int s = PackHead(v, sign, w.Lead());
    // An odd count of digits ends on a pair whose second digit is 0.
    std::uint64_t digits = w.digits;
    const int pairs = (w.count + 1) / 2;
    int i = pairs - 1;
    if (w.count % 2 != 0) {
      v.packed_[2 + i--] = static_cast<std::int8_t>(s * (static_cast<int>(digits % 10) * 10 + 10));
      digits /= 10;
    }
    for (; i >= 1; i -= 2) {  // two pairs from each division
      const int four = static_cast<int>(digits % 10000);
      digits /= 10000;
      v.packed_[2 + i] = static_cast<std::int8_t>(s * (four % 100 + 10));
      v.packed_[1 + i] = static_cast<std::int8_t>(s * (four / 100 + 10));
    }
    if (i == 0) v.packed_[2] = static_cast<std::int8_t>(s * (static_cast<int>(digits) + 10));
    v.length_ = static_cast<std::uint8_t>(2 + pairs);
  }

  // StoreRounded for a Short (normalized or not).
  static bool StoreShort(VOKDecimal& v, int sign, Short w, bool round) {
    w.Normalize();
    if (w.digits != 0 && w.IntegerDigits() > Capacity(v)) return false;
    if (round && w.digits != 0 && w.low < -v.scale_) {
      // Half away from zero: the first dropped digit decides.
      const int drop = -v.scale_ - w.low;
      if (drop > w.count) {
        w = Short();
      } else {
        const std::uint64_t power = PowerOfTen(drop - 1);
        const bool up = (w.digits / power) % 10 >= 5;
        w.digits = w.digits / power / 10 + (up ? 1 : 0);
        w.low = -v.scale_;
        w.Normalize();
      }
    }
    if (w.digits != 0 && w.IntegerDigits() > Capacity(v)) {
      v.SetEmpty();
      return true;
    }
    PackShort(v, sign, w);
    return true;
  }

  // Stores a normalized magnitude with its sign (the sign of zero is ignored).
  static void Pack(VOKDecimal& v, int sign, const Wide& w) {
    if (w.IsZero() || sign == 0) {
      v.SetZero();
      return;
    }
    const int s = PackHead(v, sign, w.Lead());
    int length = 2;
    for (int i = w.count - 1; i >= 0; i -= 2) {
      const int second = i >= 1 ? w.digit[i - 1] : 0;
      v.packed_[length++] = static_cast<std::int8_t>(s * (10 * w.digit[i] + second + 10));
    }
    v.length_ = static_cast<std::uint8_t>(length);
  }

  static int Capacity(const VOKDecimal& v) { return v.precision_ - v.scale_; }

  // What parsing the integer's decimal text gives, without the text: empty
  // when it has more digits than the integer capacity.
  static void AssignInteger(VOKDecimal& v, int sign, std::uint32_t magnitude) {
    Short w;
    w.digits = magnitude;
    w.Normalize();
    if (w.digits != 0 && w.IntegerDigits() > Capacity(v)) {
      v.SetEmpty();
      return;
    }
    PackShort(v, sign, w);
  }

  // What parsing the text of magnitude * 10^low gives, without the text.
  static void AssignShort(VOKDecimal& v, int sign, std::uint64_t magnitude, int low) {
    Short w;
    w.digits = magnitude;
    w.low = low;
    w.Normalize();
    if (w.digits != 0 && w.IntegerDigits() > Capacity(v)) {
      v.SetEmpty();
      return;
    }
    StoreShort(v, sign, w, true);
  }

  // Stores an exact result into v: too many integer digits leave v unchanged;
  // otherwise it is rounded to v's scale, and a carry past the capacity makes
  // v empty. Returns false when the result was refused.
  static bool StoreRounded(VOKDecimal& v, int sign, Wide& w, bool round) {
    if (!w.IsZero() && w.IntegerDigits() > Capacity(v)) return false;
    if (round) RoundMagnitude(w, v.scale_);
    if (!w.IsZero() && w.IntegerDigits() > Capacity(v)) {
      v.SetEmpty();
      return true;
    }
    Pack(v, sign, w);
    return true;
  }

  static void Divide(VOKDecimal& v, const VOKDecimal& divisor, bool remainder) {
    if (v.IsZeroOrEmpty()) return;
    if (divisor.IsZeroOrEmpty()) {
      v = VOKDecimal::kMaximum;
      return;
    }
    if (Shortcuts() && !remainder && DivideShort(v, divisor)) return;
    Wide a, b;
    const int signA = Unpack(v, a);
    const int signB = Unpack(divisor, b);
    // The quotient has at least Lead(a) - Lead(b) integer digits.
    if (a.Lead() - b.Lead() > Capacity(v)) return;
    Wide n, d, q, r;
    if (remainder) {
      // Align both to the lower exponent; the remainder is then an integer
      // count of units of 10^bottom.
      const int bottom = a.low < b.low ? a.low : b.low;
      ShiftUp(a, a.low - bottom, n);
      ShiftUp(b, b.low - bottom, d);
      DivideIntegers(n, d, q, r);
      if (!q.IsZero() && q.IntegerDigits() > Capacity(v)) return;
      if (q.IsZero()) return;  // |a| < |b|: the dividend stays
      r.low += bottom;
      StoreRounded(v, signA, r, r.FractionDigits() > v.scale_);
      return;
    }
    // T = trunc(|a| / |b| * 10^(scale + 1)), then rounded on its last digit.
    const int k = a.low - b.low + v.scale_ + 1;
    if (k >= 0) {
      ShiftUp(a, k, n);
      ShiftUp(b, 0, d);
    } else {
      ShiftUp(a, 0, n);
      ShiftUp(b, -k, d);
    }
    DivideIntegers(n, d, q, r);
    q.low -= v.scale_ + 1;
    q.Normalize();
    StoreRounded(v, signA * signB, q, true);
  }
};

VOKDecimal::VOKDecimal() = default;

VOKDecimal::VOKDecimal(std::int32_t precision, std::int32_t scale) : precision_(0), scale_(0) {
  SetPrecisionAndScale(precision, scale);
}

VOKDecimal::VOKDecimal(std::int32_t precision, std::int32_t scale, const char* text)
    : VOKDecimal(precision, scale) {
  *this = text;
}

VOKDecimal::VOKDecimal(std::int32_t precision, std::int32_t scale, const VOKString& text)
    : VOKDecimal(precision, scale) {
  *this = text;
}

VOKDecimal::VOKDecimal(std::int32_t value) { *this = value; }
VOKDecimal::VOKDecimal(std::uint32_t value) { *this = value; }
VOKDecimal::VOKDecimal(const VOKString& text) { *this = text; }
VOKDecimal::VOKDecimal(const char* text) { *this = text; }

VOKDecimal::~VOKDecimal() = default;

VOKDecimal& VOKDecimal::operator=(std::int32_t value) {
  if (Shortcuts()) {
    DecimalArithmetic::AssignInteger(
        *this, value < 0 ? -1 : 1,
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value));
    return *this;
  }
  char text[16];
  char* end = text + sizeof text;
  char* p = end;
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  Parse(p, static_cast<std::uint32_t>(end - p));
  return *this;
}

VOKDecimal& VOKDecimal::operator=(std::uint32_t value) {
  if (Shortcuts()) {
    DecimalArithmetic::AssignInteger(*this, 1, value);
    return *this;
  }
  char text[16];
  char* end = text + sizeof text;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Parse(p, static_cast<std::uint32_t>(end - p));
  return *this;
}

VOKDecimal& VOKDecimal::AssignScaled(std::int64_t units, std::int32_t places) {
  const std::uint64_t magnitude =
      units < 0 ? 0u - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  if (Shortcuts()) {
    DecimalArithmetic::AssignShort(*this, units < 0 ? -1 : 1, magnitude, -places);
    return *this;
  }
  char text[48];
  char* end = text + sizeof text;
  char* p = end;
  std::uint64_t rest = magnitude;
  for (int i = 0; i <= places || rest != 0; ++i) {
    if (i == places && places > 0) *--p = '.';
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  if (units < 0) *--p = '-';
  Parse(p, static_cast<std::uint32_t>(end - p));
  return *this;
}

VOKDecimal& VOKDecimal::operator=(const VOKString& text) {
  Parse(text.Text(), text.Length());
  return *this;
}

VOKDecimal& VOKDecimal::operator=(const char* text) {
  Parse(text, text == nullptr ? 0 : static_cast<std::uint32_t>(std::strlen(text)));
  return *this;
}

void VOKDecimal::Parse(const char* text, std::uint32_t length) {
  if (text == nullptr || length == 0) {
    SetEmpty();
    return;
  }
  std::uint32_t i = 0;
  const auto peek = [&]() -> char { return i < length ? text[i] : '\0'; };
  while (peek() == ' ') ++i;
  int sign = 1;
  if (peek() == '+' || peek() == '-') {
    if (peek() == '-') sign = -1;
    ++i;
  }
  while (peek() == '0') ++i;

  // Digits kept, most significant first.
  std::uint8_t kept[2 * kMaximumPrecision + 2];
  int keptCount = 0;
  int integerDigits = 0;
  int fractionDigits = 0;
  bool inFraction = false;
  bool roundUp = false;
  // Set once the first digit beyond the scale was seen: any later digit
  // ends the parse.
  bool beyondScale = false;
  const int capacity = precision_ - scale_;
  if (peek() == '.') {
    // Zeros right after the point only place it: at most scale + 1 of them
    // are skipped (the last of those is the digit beyond the scale, which
    // never rounds), and the rest of the text is read as usual.
    ++i;
    inFraction = true;
    while (peek() == '0' && !beyondScale) {
      ++i;
      if (fractionDigits < scale_) {
        ++fractionDigits;
      } else {
        beyondScale = true;
      }
    }
  }
  for (;;) {
    const char c = peek();
    if (c == '\0') break;
    if (c >= '0' && c <= '9') {
      if (!inFraction) {
        if (integerDigits >= capacity) {
          SetEmpty();
          return;
        }
        kept[keptCount++] = static_cast<std::uint8_t>(c - '0');
        ++integerDigits;
      } else if (fractionDigits < scale_) {
        kept[keptCount++] = static_cast<std::uint8_t>(c - '0');
        ++fractionDigits;
      } else {
        roundUp = !beyondScale && c >= '5';
        break;
      }
      ++i;
      continue;
    }
    if (c == '.') {
      if (inFraction) {
        SetZero();
        return;
      }
      inFraction = true;
      ++i;
      continue;
    }
    while (peek() == ' ') ++i;
    const char next = peek();
    if (next == '\0') break;
    SetEmpty();  // a misplaced sign, or any other character
    return;
  }

  Wide w;
  w.count = keptCount;
  w.low = -fractionDigits;
  for (int k = 0; k < keptCount; ++k) w.digit[k] = kept[keptCount - 1 - k];
  if (roundUp) {
    // One unit in the last kept place, carried as far as needed.
    int k = 0;
    while (k < w.count && w.digit[k] == 9) w.digit[k++] = 0;
    if (k == w.count) w.digit[w.count++] = 0;
    ++w.digit[k];
  }
  w.Normalize();
  if (!w.IsZero() && w.IntegerDigits() > capacity) {
    SetEmpty();
    return;
  }
  DecimalArithmetic::Pack(*this, sign, w);
}

VOKString VOKDecimal::ToText() const {
  if (length_ == 0) return VOKString();
  if (length_ == 1) return VOKString(kZero);
  Wide w;
  const int sign = DecimalArithmetic::Unpack(*this, w);
  char text[2 * kMaximumPrecision + 8];
  int n = 0;
  if (sign < 0) text[n++] = '-';
  const int lead = w.Lead();
  if (lead < 0) {
    text[n++] = '0';
    text[n++] = '.';
    for (int p = -1; p > lead; --p) text[n++] = '0';
    for (int p = lead; p >= w.low; --p) text[n++] = static_cast<char>('0' + w.At(p));
  } else {
    for (int p = lead; p >= 0; --p) text[n++] = static_cast<char>('0' + w.At(p));
    if (w.low < 0) {
      text[n++] = '.';
      for (int p = -1; p >= w.low; --p) text[n++] = static_cast<char>('0' + w.At(p));
    }
  }
  return VOKString(text, static_cast<std::uint32_t>(n));
}

std::int32_t VOKDecimal::ToInteger() const {
  Wide w;
  const int sign = DecimalArithmetic::Unpack(*this, w);
  if (sign == 0) return 0;
  std::uint32_t value = 0;
  for (int p = w.Lead(); p >= 0; --p) value = value * 10u + w.At(p);
  return static_cast<std::int32_t>(sign < 0 ? 0u - value : value);
}

bool VOKDecimal::ToScaled(std::int32_t places, std::int64_t* units) const {
  *units = 0;
  Wide w;
  const int sign = DecimalArithmetic::Unpack(*this, w);
  if (sign == 0) return true;
  if (w.low + places < 0 || w.Lead() + places > 18) return false;
  std::uint64_t magnitude = 0;
  for (int p = w.Lead(); p >= -places; --p) magnitude = magnitude * 10 + w.At(p);
  if (magnitude > (sign < 0 ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1)) return false;
  *units =
      sign < 0 ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

std::int32_t VOKDecimal::FractionDigits() const {
  Wide w;
  DecimalArithmetic::Unpack(*this, w);
  return w.FractionDigits();
}

std::int32_t VOKDecimal::IntegerDigits() const {
  Wide w;
  if (DecimalArithmetic::Unpack(*this, w) == 0) return 0;
  return w.IntegerDigits();
}

void VOKDecimal::SetPrecisionAndScale(std::int32_t precision, std::int32_t scale) {
  if (precision != -1 && (precision < 1 || precision > kMaximumPrecision)) return;
  const std::int32_t newPrecision = precision == -1 ? precision_ : precision;
  if (scale < -1 || scale > newPrecision) return;
  const std::int32_t newScale = scale == -1 ? scale_ : scale;
  if (newScale > newPrecision) return;
  const std::int32_t newCapacity = newPrecision - newScale;
  Wide w;
  const int sign = DecimalArithmetic::Unpack(*this, w);
  if (newCapacity < precision_ - scale_ && sign != 0 && w.IntegerDigits() > newCapacity) return;
  precision_ = newPrecision;
  scale_ = newScale;
  if (sign != 0 && w.FractionDigits() > scale_)
    DecimalArithmetic::StoreRounded(*this, sign, w, true);
}

void VOKDecimal::AddSigned(const VOKDecimal& other, bool negate) {
  if (other.IsZeroOrEmpty()) return;
  if (IsZeroOrEmpty()) {
    *this = other;
    if (negate) {
      for (int i = 1; i < length_; ++i) packed_[i] = static_cast<std::int8_t>(-packed_[i]);
      packed_[0] = packed_[0] == kNegativeKind ? kPositiveKind : kNegativeKind;
    }
    return;
  }
  const bool round = scale_ < other.scale_;
  if (Shortcuts() && DecimalArithmetic::AddShort(*this, other, negate, round)) return;
  Wide a, b, sum;
  const int signA = DecimalArithmetic::Unpack(*this, a);
  int signB = DecimalArithmetic::Unpack(other, b);
  if (negate) signB = -signB;
  int sign = signA;
  if (signA == signB) {
    AddMagnitudes(a, b, sum);
  } else {
    const int order = CompareMagnitudes(a, b);
    if (order == 0) {
      SetZero();
      return;
    }
    if (order > 0) {
      SubtractMagnitudes(a, b, sum);
    } else {
      SubtractMagnitudes(b, a, sum);
      sign = signB;
    }
  }
  DecimalArithmetic::StoreRounded(*this, sign, sum, round && sum.FractionDigits() > scale_);
}

VOKDecimal& VOKDecimal::operator+=(const VOKDecimal& other) {
  AddSigned(other, false);
  return *this;
}

VOKDecimal& VOKDecimal::operator-=(const VOKDecimal& other) {
  AddSigned(other, true);
  return *this;
}

VOKDecimal& VOKDecimal::operator*=(const VOKDecimal& other) {
  if (IsZeroOrEmpty()) return *this;
  if (other.IsZeroOrEmpty()) {
    length_ = other.length_;
    if (length_ == 1) SetZero();
    return *this;
  }
  if (Shortcuts() && DecimalArithmetic::MultiplyShort(*this, other)) return *this;
  Wide a, b, product;
  const int signA = DecimalArithmetic::Unpack(*this, a);
  const int signB = DecimalArithmetic::Unpack(other, b);
  MultiplyMagnitudes(a, b, product);
  DecimalArithmetic::StoreRounded(*this, signA * signB, product, product.FractionDigits() > scale_);
  return *this;
}

void SetDecimalShortcutsForTesting(bool enabled) { shortcutsEnabled.store(enabled); }

VOKDecimal& VOKDecimal::operator/=(const VOKDecimal& other) {
  DecimalArithmetic::Divide(*this, other, false);
  return *this;
}

VOKDecimal& VOKDecimal::operator%=(const VOKDecimal& other) {
  DecimalArithmetic::Divide(*this, other, true);
  return *this;
}

int VOKDecimal::Compare(const VOKDecimal& a, const VOKDecimal& b) {
  const int n = a.length_ > b.length_ ? a.length_ : b.length_;
  for (int i = 0; i < n; ++i) {
    const int x = i < a.length_ ? a.packed_[i] : 0;
    const int y = i < b.length_ ? b.packed_[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

VOKDecimal operator+(const VOKDecimal& a, const VOKDecimal& b) {
  VOKDecimal r(a);
  r += b;
  return r;
}

VOKDecimal operator-(const VOKDecimal& a, const VOKDecimal& b) {
  VOKDecimal r(a);
  r -= b;
  return r;
}

VOKDecimal operator*(const VOKDecimal& a, const VOKDecimal& b) {
  VOKDecimal r(a);
  r *= b;
  return r;
}

VOKDecimal operator*(const VOKDecimal& a, std::int32_t b) {
  VOKDecimal r(a);
  r *= VOKDecimal(b);
  return r;
}

VOKDecimal operator/(const VOKDecimal& a, const VOKDecimal& b) {
  VOKDecimal r(a);
  r /= b;
  return r;
}

VOKDecimal operator%(const VOKDecimal& a, const VOKDecimal& b) {
  VOKDecimal r(a);
  r %= b;
  return r;
}
