// Fuzz target: decimal parsing with any precision and scale, the text form
// read back to the same value, and the arithmetic on two parsed values.
// Input: precision byte, scale byte, then two texts separated by a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/decimal.h"
#include "foundation/vok_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::int32_t precision = data[0] % 102;  // 0 and 101 are refused
  const std::int32_t scale = static_cast<std::int8_t>(data[1]) % 102;
  const char* rest = reinterpret_cast<const char*>(data) + 2;
  const size_t restSize = size - 2;
  const char* nul = static_cast<const char*>(std::memchr(rest, 0, restSize));
  const auto firstLength = static_cast<std::uint32_t>(nul ? nul - rest : restSize);
  const VOKString first(rest, firstLength);
  const VOKString second =
      nul ? VOKString(nul + 1, static_cast<std::uint32_t>(restSize - firstLength - 1))
          : VOKString();

  VOKDecimal a(precision, scale, first);
  const VOKDecimal b(second);
  if (a.FractionDigits() > (a.Scale() < 0 ? 0 : a.Scale())) std::abort();

  // The text of a value parses back to the same value.
  const VOKString text = a.ToText();
  VOKDecimal reread(a.Precision(), a.Scale(), text);
  if (VOKDecimal::Compare(a, reread) != 0) std::abort();
  if ((VOKDecimal::Compare(a, b) < 0) != (VOKDecimal::Compare(b, a) > 0)) std::abort();
  a.ToInteger();

  VOKDecimal sum = a;
  sum += b;
  VOKDecimal difference = a;
  difference -= b;
  VOKDecimal product = a;
  product *= b;
  VOKDecimal quotient = a;
  quotient /= b;
  VOKDecimal remainder = a;
  remainder %= b;
  for (const VOKDecimal* value : {&sum, &difference, &product, &quotient, &remainder}) {
    value->ToText();
  }
  return 0;
}
