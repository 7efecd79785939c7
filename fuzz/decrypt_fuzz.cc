// Fuzz target: decrypting arbitrary link texts under a fixed key, and the
// round trip of arbitrary bytes through EncryptToText and DecryptFromText.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/cast128.h"
#include "foundation/vok_buffer.h"
#include "foundation/vok_string.h"

namespace {

// Both directions must use this same key and its length of 15, or the round trip below aborts.
constexpr std::uint8_t kKey[15] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                   0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto count = static_cast<std::uint32_t>(size);

  VOKBuffer plain;
  const VOKDecryptResult result = DecryptFromText(VOKString(data, count), plain, kKey, sizeof kKey);
  // A failed check must leave no partly decrypted text behind: whatever size plain has, its bytes
  // must be zero.
  if (result == VOKDecryptResult::kCheckFailed) {
    for (std::uint32_t i = 0; i < plain.Size(); ++i) {
      if (plain.Data()[i] != 0) std::abort();
    }
  }

  VOKBuffer original;
  if (count != 0) std::memcpy(original.SetSize(count, 0), data, size);
  const VOKString text = EncryptToText(original, kKey, sizeof kKey);
  VOKBuffer back;
  // Decryption returns whole 8-byte blocks: a count of 13 gives (13 + 7) / 8 * 8 = 16, while 16
  // stays 16.
  if (DecryptFromText(text, back, kKey, sizeof kKey) != VOKDecryptResult::kDecrypted ||
      back.Size() != (count + 7) / 8 * 8 ||
      (count != 0 && std::memcmp(back.Data(), data, size) != 0)) {
    std::abort();
  }
  // For a count of 13, bytes 13 to 15 must hold the pad byte; a multiple of 8 leaves nothing to
  // check.
  for (std::uint32_t i = count; i < back.Size(); ++i) {
    if (back.Data()[i] != VOKCast128::kPadByte) std::abort();
  }
  return 0;
}
