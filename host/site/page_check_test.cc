// Tests of the site check: unterminated tags and unknown tag names.
#include "site/page_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace vokhost {
namespace {

namespace fs = std::filesystem;

// Writes a small site into a temporary folder, runs the check over it and compares the problems in
// path order, so sub/open.html comes before sub/typo.htm. The good page spells one tag in another
// letter case and must yield nothing, as must the text file.
TEST(PageCheckTest, ReportsUnterminatedTagsAndUnknownNamesWithTheirLines) {
  // The process id keeps test runs at the same time out of each other's folder.
  fs::path root = fs::temp_directory_path() / ("vokhost_page_check_" + std::to_string(getpid()));
  fs::create_directories(root / "sub");
  const std::pair<const char*, const char*> files[] = {
      {"good.html", "<p><vokBannerAd group=\"x\"></p>\n<vokcreditcard cardNumber=\"1\">"},
      {"sub/typo.htm", "<h1>Ads</h1>\n\n<vokBanerAd group=\"Sports\">\n<vokUnheardOf>"},
      {"sub/open.html", "<p>\n<vokBannerAd group=\"Sports></p>\n"},
      {"notes.txt", "<vokBanerAd>"},  // not a page
  };
  for (const auto& [name, text] : files) std::ofstream(root / name) << text;
  std::vector<PageProblem> problems =
      CheckPages(root, {"vokBannerAd", "vokCreditCard"}, Charset::kUtf8);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].file, root / "sub" / "open.html");
  EXPECT_EQ(problems[0].line, 2u);
  EXPECT_EQ(problems[1].file, root / "sub" / "typo.htm");
  EXPECT_EQ(problems[1].line, 3u);
  EXPECT_EQ(problems[1].message,
            "<vokBanerAd> is not a tag of any loaded module (did you mean <vokBannerAd>?)");
  // No registered name is close to this one, so the message ends without a suggestion.
  EXPECT_EQ(problems[2].line, 4u);
  EXPECT_EQ(problems[2].message, "<vokUnheardOf> is not a tag of any loaded module");
  fs::remove_all(root);
}

}  // namespace
}  // namespace vokhost
