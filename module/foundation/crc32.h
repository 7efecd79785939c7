// VOKCrc32: the reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320) with
// a register that starts at 0 rather than 0xFFFFFFFF. Name keys and the
// random generator's seed are built on it; "abc" gives 0x359A672F.
#ifndef QUORVANE_FOUNDATION_CRC32_H_
#define QUORVANE_FOUNDATION_CRC32_H_

#include <cstdint>

#include "foundation/object.h"

class VOKCrc32 : public VOKObject {
 public:
  VOKCrc32() = default;

  // Feeds count bytes into the register and returns the complement of the new
  // register value. A null pointer or a count of 0 leaves the register as it
  // is (and returns its complement).
  std::uint32_t Update(const void* bytes, std::uint32_t count);

  // Returns the CRC of count bytes from a fresh register.
  static std::uint32_t Of(const void* bytes, std::uint32_t count);

 private:
  std::uint32_t register_ = 0;
};

#endif  // QUORVANE_FOUNDATION_CRC32_H_
