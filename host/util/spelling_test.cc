// Tests of the closest-name suggestion.
#include "util/spelling.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

TEST(SpellingTest, SuggestsOnlyPlausibleMisspellings) {
  const std::vector<std::string> known = {"listen", "limits", "logs", "vokBannerAd",
                                          "vokCreditBank"};
  const std::pair<const char*, const char*> cases[] = {
      {"lisen", "listen"},            // a letter left out
      {"limit", "limits"},            // a letter left out at the end
      {"lsiten", "listen"},           // two letters swapped
      {"VOKBANERAD", "vokBannerAd"},  // letter case ignored
      {"vokCreditBnk", "vokCreditBank"},
      {"log", "logs"},
      {"lg", ""},       // too short to guess
      {"threads", ""},  // nothing close
      {"vokSomething", ""},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(ClosestName(name, known), expected) << name;
  }
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
}

}  // namespace
}  // namespace vokhost
