// VOKHashedName: a name and the CRC-32 key it is compared by.
#include "foundation/hashed_name.h"

#include "foundation/crc32.h"

namespace {

// Computes a name's key once, at construction, so that later comparisons never touch the text.
// With kLowerCase the CRC runs over a lower-cased copy, leaving the stored text as given; other
// flag bits have no effect.
std::uint32_t KeyOf(const VOKString& text, std::uint32_t flags) {
  if ((flags & VOKHashedName::kLowerCase) == 0) return VOKCrc32::Of(text.Text(), text.Length());
  VOKString lower(text);
  lower.ToLower();
  return VOKCrc32::Of(lower.Text(), lower.Length());
}

}  // namespace

VOKHashedName::VOKHashedName() : key_(VOKCrc32::Of(nullptr, 0)) {}

VOKHashedName::VOKHashedName(const VOKString& text, std::uint32_t flags)
    : text_(text), key_(KeyOf(text, flags)) {}

VOKHashedName::VOKHashedName(const char* text, std::uint32_t flags)
    : VOKHashedName(VOKString(text), flags) {}

VOKHashedName::~VOKHashedName() = default;
