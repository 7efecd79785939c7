// The system random source on Windows: BCryptGenRandom with the system's
// preferred generator.
#include "platform/random_source.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdint>

bool ReadSystemRandom(void* out, std::size_t count) {
  std::uint8_t* bytes = static_cast<std::uint8_t*>(out);
  while (count > 0) {
    const ULONG part = count > 0x10000000u ? 0x10000000u : static_cast<ULONG>(count);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    bytes += part;
    count -= part;
  }
  return true;
}
