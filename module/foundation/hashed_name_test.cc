// Tests of VOKHashedName keys.
#include "foundation/hashed_name.h"

#include <gtest/gtest.h>

#include "foundation/crc32.h"

namespace {

// Checks that names differing only in letter case share a key under kLowerCase, and that the empty
// name and assigned names carry the expected keys.
TEST(HashedNameTest, LowerCasedKeysIgnoreLetterCase) {
  const VOKHashedName a("vokBannerAd", VOKHashedName::kLowerCase);
  const VOKHashedName b("VOKBANNERAD", VOKHashedName::kLowerCase);
  EXPECT_EQ(a.Key(), b.Key());
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.Key(), VOKCrc32::Of("vokbannerad", 11));
  EXPECT_TRUE(b.Text() == "VOKBANNERAD");
  // Without the flag the CRC covers the capitals themselves.
  EXPECT_NE(VOKHashedName("VOKBANNERAD", 0).Key(), a.Key());
}

TEST(HashedNameTest, EmptyNameAndCopies) {
  const VOKHashedName empty;
  EXPECT_EQ(empty.Key(), 0xFFFFFFFFu);
  EXPECT_TRUE(empty.Text().IsEmpty());
  VOKHashedName copy(empty);
  // Assignment has to replace key and text together.
  copy = VOKHashedName(VOKString("admin"), VOKHashedName::kLowerCase);
  EXPECT_EQ(copy.Key(), VOKCrc32::Of("admin", 5));
}

}  // namespace
