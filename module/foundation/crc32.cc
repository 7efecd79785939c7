// CRC-32 with a register that starts at 0.
#include "foundation/crc32.h"

#include <array>

namespace {

// Computes the CRC a byte at a time from a table built at compile time, each entry being the
// effect of eight single-bit steps, lowest bit first.
constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u);

}  // namespace

std::uint32_t VOKCrc32::Update(const void* bytes, std::uint32_t count) {
  if (bytes != nullptr) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t r = register_;
    for (std::uint32_t i = 0; i < count; ++i) r = kTable[(r ^ p[i]) & 0xFF] ^ (r >> 8);
    register_ = r;
  }
  // Only the result is complemented; register_ stays as it is, so a later Update continues the
  // same sequence.
  return ~register_;
}

std::uint32_t VOKCrc32::Of(const void* bytes, std::uint32_t count) {
  VOKCrc32 crc;
  return crc.Update(bytes, count);
}
