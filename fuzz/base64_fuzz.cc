// Fuzz target: Base64 decoding of arbitrary text, and the round trip of
// arbitrary bytes through the encoder and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/base64.h"
#include "foundation/vok_buffer.h"
#include "foundation/vok_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto count = static_cast<std::uint32_t>(size);

  VOKMemoryReader text(data, count);
  VOKBuffer decoded;
  DecodeBase64(text, decoded);
  // Four characters give at most three bytes.
  if (decoded.Size() > count / 4 * 3 + 3) std::abort();

  VOKMemoryReader bytes(data, count);
  const VOKString encoded = EncodeBase64(bytes, "\r\n");
  VOKStringReader encodedReader(encoded);
  VOKBuffer back;
  DecodeBase64(encodedReader, back);
  if (back.Size() != count || (count != 0 && std::memcmp(back.Data(), data, size) != 0)) {
    std::abort();
  }
  return 0;
}
