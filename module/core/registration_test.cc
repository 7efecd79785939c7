// Tests of the region preferences page, its save and the tag switch-off rule.
#include "core/registration.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_host.h"

namespace {

using vok_test::TestHost;

// Checks registration and the switch-off rule against a TestHost. The first test stores one
// preference value per new host and expects only the exact "no" to switch the tag off; the second
// checks the counts, the option word and a refused registration in the recorded calls.
TEST(TagSwitchedOffTest, OnlyExactlyNoSwitchesATagOff) {
  const std::pair<const char*, bool> cases[] = {{"no", true},   {"No", false}, {"NO", false},
                                                {"yes", false}, {"", false},   {"no ", false}};
  for (const auto& [value, off] : cases) {
    TestHost host;
    host.preferences["VOKBANNERAD"] = value;
    EXPECT_EQ(TagSwitchedOff(host.context(), "VOKBANNERAD"), off) << value;
  }
  TestHost host;
  EXPECT_FALSE(TagSwitchedOff(host.context(), "vokBannerAd"));  // nothing stored: "yes"
}

TEST(RegistrationTest, TextsAreCopiesWithTheirNulAndTagsCarryTheOptionWord) {
  TestHost host;
  EXPECT_TRUE(RegisterModuleVersion(host.context(), "2.1.3"));
  EXPECT_TRUE(RegisterTag(host.context(), VOKTagName("vokCreditCard"), kTagOptionWord));
  host.Refuse(kVOKRegisterModuleVendor);
  EXPECT_FALSE(RegisterModuleVendor(host.context(), "v"));
  // The refused vendor call is recorded as well, which makes three.
  ASSERT_EQ(host.calls().size(), 3u);
  // The five characters of "2.1.3" and the NUL.
  EXPECT_EQ(host.calls()[0].text_counts, std::vector<uint32_t>{6});
  EXPECT_EQ(host.calls()[1].Text(0), "vokCreditCard");
  EXPECT_EQ(host.calls()[1].numbers, std::vector<uint32_t>{32});
  EXPECT_TRUE(host.protocol_errors().empty());
}

}  // namespace
