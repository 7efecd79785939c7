// The counting rules: where they apply, prefetches, crawlers and windows.
#include "site/counting.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

// Checks CountingJudge with clocks supplied by the tests, so that nothing waits for real time.
// Request builds just what Judge reads from a request, the address and the headers; path, query
// and action are passed beside it. One test sends a table of single requests through the page,
// action, prefetch and crawler rules, the other moves a clock variable to the edges of the
// windows.
HttpRequest Request(const std::string& address,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpRequest request;
  request.remote_addr = address;
  request.headers = std::move(headers);
  return request;
}

TEST(CountingTest, PrefetchesAndCrawlersNeverCountWhereTheRulesApply) {
  // Actions and crawlers keep their defaults, and the expected reasons rely on them: BannerAd is a
  // counted action in any letter case, Other is not, and Googlebot is a known crawler.
  CountingRules rules;
  rules.click_window_seconds = 0;
  rules.pages = {"/ads/"};
  CountingJudge judge(rules, [] { return int64_t{0}; });
  struct Case {
    std::string path;
    std::string action;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string reason;
  } cases[] = {
      {"/ads/index.html", "", {{"sec-purpose", "prefetch;prerender"}}, "prefetch"},
      {"/ads/index.html", "", {{"purpose", "Prefetch"}}, "prefetch"},
      {"/x/BannerAd.vokmodule", "bannerad", {{"sec-purpose", "prefetch"}}, "prefetch"},
      {"/ads/index.html",
       "",
       {{"user-agent", "Mozilla/5.0 (compatible; googlebot/2.1)"}},
       "crawler Googlebot"},
      {"/ads/index.html", "", {{"user-agent", "Mozilla/5.0 Firefox/140.0"}}, ""},
      {"/shop/index.html", "", {{"sec-purpose", "prefetch"}}, ""},  // not a counted page
      {"/x/Other.vokmodule", "Other", {{"sec-purpose", "prefetch"}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge.Judge(Request("10.0.0.1", c.headers), c.path, "", c.action), c.reason)
        << c.path;
  }
}

TEST(CountingTest, ARepeatWithinTheWindowOfTheLastCountedOneDoesNotCount) {
  CountingRules rules;
  rules.click_window_seconds = 30;
  rules.view_window_seconds = 10;
  rules.pages = {"/ads/"};
  int64_t now = 1'000'000;
  // The clock captures `now` by reference, so each change to it below moves the judge's time.
  CountingJudge judge(rules, [&] { return now; });
  auto click = [&](const std::string& address, const std::string& link) {
    return judge.Judge(Request(address), "/BannerAd.vokmodule", link, "BannerAd");
  };
  EXPECT_EQ(click("10.0.0.1", "a=1"), "");
  EXPECT_EQ(click("10.0.0.1", "a=1"), "repeated click within 30 s");
  EXPECT_EQ(click("10.0.0.1", "a=2"), "");  // another link
  EXPECT_EQ(click("10.0.0.2", "a=1"), "");  // another client
  // At 29,999 ms the click is still inside the window; one more millisecond makes 30,000, which is
  // no longer less than the window. The refused click in between did not move the start.
  now += 29'999;
  EXPECT_EQ(click("10.0.0.1", "a=1"), "repeated click within 30 s");
  now += 1;  // 30 s after the one that counted
  EXPECT_EQ(click("10.0.0.1", "a=1"), "");
  // The click just counted has opened a window of its own.
  EXPECT_EQ(click("10.0.0.1", "a=1"), "repeated click within 30 s");

  EXPECT_EQ(judge.Judge(Request("10.0.0.1"), "/ads/index.html", "", ""), "");
  EXPECT_EQ(judge.Judge(Request("10.0.0.1"), "/ads/index.html", "", ""),
            "repeated view within 10 s");
  // Exactly the view window of 10,000 ms, which is enough to count again.
  now += 10'000;
  EXPECT_EQ(judge.Judge(Request("10.0.0.1"), "/ads/index.html", "", ""), "");
}

}  // namespace
}  // namespace vokhost
