// Tests of the settings: the link-key format and the values read at load.
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/vocabulary.h"

namespace {

// Checks the key parser on literal texts, then compares the values loaded into the vocabulary with
// a second reading of the same environment variables, so the second test holds whether the
// settings are present, missing or malformed.
TEST(ParseLinkKeyTest, AcceptsExactlyThirtyHexDigits) {
  std::uint8_t key[kLinkKeyLength] = {};
  ASSERT_TRUE(ParseLinkKey("00112233445566778899aAbBcCdDeE", key));
  const std::uint8_t expected[kLinkKeyLength] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  EXPECT_EQ(std::memcmp(key, expected, kLinkKeyLength), 0);

  std::uint8_t untouched[kLinkKeyLength] = {};
  // The texts are empty, 31 digits, 29 digits, 30 characters ending in "g", and 30 starting with a
  // space. The "g" is met only after 14 good bytes, so the zeros checked below show that a failed
  // parse stores nothing.
  for (const char* bad : {"", "00112233445566778899aabbccddee0", "00112233445566778899aabbccdde",
                          "00112233445566778899aabbccddeg", " 0112233445566778899aabbccddee"}) {
    EXPECT_FALSE(ParseLinkKey(bad, untouched)) << bad;
  }
  EXPECT_FALSE(ParseLinkKey(nullptr, untouched));
  const std::uint8_t zeros[kLinkKeyLength] = {};
  EXPECT_EQ(std::memcmp(untouched, zeros, kLinkKeyLength), 0);
}

TEST(SettingsTest, LoadTimeValuesMatchTheEnvironment) {
  EXPECT_EQ(LinkKey().Length(), kLinkKeyLength);
  EXPECT_EQ(&LinkKey(), &vocabulary::banner_ad_db::kLinkKey);
  const char* key = std::getenv(kLinkKeyVariable);
  // Only the parser's verdict is used, since a random key could not be compared with anything.
  std::uint8_t parsed[kLinkKeyLength];
  EXPECT_EQ(LinkKeyIsRandom(), !ParseLinkKey(key, parsed));
  const char* tracker = std::getenv(kVersionTrackerVariable);
  EXPECT_STREQ(VersionTrackerAddress.Text(),
               tracker != nullptr && *tracker ? tracker : kDefaultVersionTrackerAddress);
}

}  // namespace
