// Fuzz target: reading integers in every radix and real numbers from
// arbitrary text, and NumberToText read back by TextToNumber.
// Input: radix byte, then the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/text_utilities.h"
#include "foundation/vok_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::uint8_t radix = data[0];
  const VOKString text(data + 1, static_cast<std::uint32_t>(size - 1));

  const std::int32_t number = TextToNumber(text, radix);
  TextToReal(text);

  if (radix >= 2 && radix <= 36) {
    const VOKString digits = SignedToText(number, radix);
    if (TextToNumber(digits, radix) != number) std::abort();
    std::uint32_t value = 0;
    std::memcpy(&value, data + 1, size - 1 < sizeof value ? size - 1 : sizeof value);
    if (static_cast<std::uint32_t>(TextToNumber(NumberToText(value, radix), radix)) != value) {
      std::abort();
    }
  }
  return 0;
}
