// Reading the module's installation settings from the environment.
#include "core/settings.h"

#include <cstdlib>
#include <cstring>

#include "core/vocabulary.h"
#include "platform/random_source.h"

namespace {

// Constant-initialised, so it is valid whenever the vocabulary reaches the link key.
bool link_key_is_random = false;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const VOKString& LinkKey() { return vocabulary::banner_ad_db::kLinkKey; }

bool LinkKeyIsRandom() { return link_key_is_random; }

bool ParseLinkKey(const char* text, std::uint8_t key[kLinkKeyLength]) {
  if (text == nullptr || std::strlen(text) != 2 * kLinkKeyLength) return false;
  std::uint8_t bytes[kLinkKeyLength];
  for (std::uint32_t i = 0; i < kLinkKeyLength; ++i) {
    int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  std::memcpy(key, bytes, kLinkKeyLength);
  return true;
}

VOKString LoadLinkKeySetting() {
  std::uint8_t key[kLinkKeyLength];
  link_key_is_random = !ParseLinkKey(std::getenv(kLinkKeyVariable), key);
  if (link_key_is_random && !ReadSystemRandom(key, kLinkKeyLength)) {
    // Without a random source there is no key to trust; links must not be made at all.
    std::abort();
  }
  return VOKString(key, kLinkKeyLength);
}

VOKString LoadVersionTrackerSetting() {
  const char* address = std::getenv(kVersionTrackerVariable);
  return VOKString(address != nullptr && *address != '\0' ? address
                                                          : kDefaultVersionTrackerAddress);
}
