// End-to-end tests of the banner-ad tag and its click-through action through
// a running vokhost: ads shown with links to the action, clicks counted and
// redirected, changed links refused, the statistics report, and exact counts
// under concurrent load.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "db/csv.h"
#include "e2e/bannerad_import.h"
#include "e2e/vokhost_fixture.h"

namespace {

using vokhost::e2e::HttpClient;
using vokhost::e2e::HttpResult;

// Decodes the %XX escapes of a link argument.
std::string PercentDecode(const std::string& text) {
  // Plus signs are left as they are, and two characters after a percent sign that are not
  // hexadecimal make std::stoi throw, which fails the test.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound lets an escape end exactly at the last character: in "%3D" i is 0, i + 2 is 2 and
    // the size is 3, so '=' comes out. A cut-off "%3" at the end is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Together with the loop's own step this moves past all three characters of the escape.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of argument name in link, still percent-encoded.
std::string RawArgument(const std::string& link, const std::string& name) {
  // The leading [?&] stops a short name from matching the tail of a longer one, so "id" is not
  // found in "&xid=5". The name goes into the pattern unescaped and must hold no regex characters.
  const std::regex pattern("[?&]" + name + "=([^&]*)");
  std::smatch match;
  // An absent argument and an empty one both give "", and of repeated arguments the first one
  // counts.
  return std::regex_search(link, match, pattern) ? match[1].str() : "";
}

// Collects the click-through links in page order, which lets a test pick a group's ad by its
// index. They are relative, without a leading slash, so callers put "/" in front before requesting
// one.
std::vector<std::string> Links(const std::string& page) {
  std::vector<std::string> links;
  const std::regex pattern("href=\"(BannerAd\\.vokmodule\\?[^\"]*)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    links.push_back((*it)[1].str());
  }
  return links;
}

// One row of the statistics report: ad name, impressions, click thrus.
struct Row {
  std::string name;
  long impressions;
  long clicks;
};

// Reads the report by its exact markup: the first cell is the name, the next two are skipped, and
// the two right-aligned cells are the counters. A row laid out differently is passed over
// silently, so callers check the number of rows or the full list of names.
std::vector<Row> StatisticsRows(const std::string& page) {
  std::vector<Row> rows;
  // [^\r]* keeps each cell within its own line, so a match cannot run on into a later row. The
  // optional minus sign lets a negative counter show up as a wrong value instead of a missing row.
  const std::regex pattern(
      "<tr>\\r\\n<td>([^\\r]*)\\r\\n</td>\\r\\n<td>[^\\r]*\\r\\n</td>\\r\\n<td>[^\\r]*\\r\\n</"
      "td>\\r\\n<td align=\"right\">(-?\\d+)\\r\\n</td>\\r\\n<td align=\"right\">(-?\\d+)");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    rows.push_back({(*it)[1].str(), std::stol((*it)[2].str()), std::stol((*it)[3].str())});
  }
  return rows;
}

std::vector<std::vector<std::string>> Csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  vokhost::db::CsvError error;
  EXPECT_TRUE(vokhost::db::ParseCsv(text, &rows, &error)) << error.message;
  // Callers index columns by position, so the header must not pass for data. The guard covers
  // empty output, where there is nothing to erase.
  if (!rows.empty()) rows.erase(rows.begin());  // the header
  return rows;
}

// True iff the journal's (old, new) values of one field step up by one
// from `from` to `to`, in the order they were written.
::testing::AssertionResult CountsUpByOnes(const std::vector<std::vector<std::string>>& rows,
                                          long from, long to) {
  // For from 0 and to 2 the rows must read 0 -> 1, 1 -> 2. Two writers that both read 0 would
  // leave 0 -> 1 twice, and the second row fails at 1.
  long expected = from;
  for (const std::vector<std::string>& row : rows) {  // ..., Old value (5), New value (6), ...
    if (row[5] != std::to_string(expected) || row[6] != std::to_string(expected + 1)) {
      return ::testing::AssertionFailure()
             << "at " << expected << ": " << row[5] << " -> " << row[6];
    }
    ++expected;
  }
  // Catches entries missing at the end, which the loop cannot see: rows that stop at 1 when to is
  // 2 fail here. No rows at all pass only if from equals to.
  if (expected != to) return ::testing::AssertionFailure() << "ends at " << expected;
  return ::testing::AssertionSuccess();
}

// Shared steps for the tests below: start a server, import ads into its state directory, then read
// the counters back through the public statistics page. Start has to come before Import, since the
// import needs the fields that the first page view defines.
class BannerAdEndToEnd : public vokhost::e2e::VokhostTest {
 protected:
  // Starts the server on site and lets one view of page define the
  // database's fields.
  void Start(const std::filesystem::path& site, const std::string& page,
             const std::string& config = "") {
    vokhost::e2e::ServerOptions options;
    options.site = site;
    options.users = {{"admin", "secret"}};
    options.config = config;
    ASSERT_TRUE(StartServer(options));
    // No ad is imported yet, so this view adds no impression and the tests can count from zero
    // after Import.
    ASSERT_EQ(client().Get(page).status, 200);
  }

  // Writes to the state directory while the server is running. An error is recorded without ending
  // the test, so callers also assert the returned number of ads.
  std::uint32_t Import(const std::string& csv) {
    std::string error;
    const std::uint32_t imported = vokhost::e2e::ImportBannerAds(server().state_dir(), csv, &error);
    EXPECT_EQ(error, "");
    return imported;
  }

  // Needs a /stats.html on the site. Reading the report changes neither counter, so tests can call
  // it between requests and compare exact numbers.
  std::vector<Row> Statistics() {
    const HttpResult r = client().Get("/stats.html");
    EXPECT_EQ(r.status, 200);
    return StatisticsRows(r.body);
  }

  std::filesystem::path AdSite() {
    // The group and the client named here must match those in kShopAd; otherwise the page shows no
    // ad or the report has no row.
    return MakeSite({{"ads.html", "<p><vokBannerAd group=\"Shop\"></p>"},
                     {"stats.html", "<vokBannerAd mode=\"clientStats\" client=\"Acme\">"}});
  }
};

// Doubled quotes are CSV escapes for one quote, so the ad's markup holds an ordinary href. Its
// address contains ? and & on purpose: unless the link encodes them, "colour=red" would be read as
// a separate argument of the click.
constexpr char kShopAd[] =
    "Shop,Acme,Boots,1,IMP,1000000,0,0,2488068,"
    "\"<a href=\"\"https://shop.example/boots?size=9&colour=red\"\">Boots</a>\",0,0,0,0\n";

TEST_F(BannerAdEndToEnd, ALinkCountsOneClickAndRedirectsAndAChangedLinkIsRefused) {
  Start(AdSite(), "/ads.html");
  ASSERT_EQ(Import(std::string(vokhost::e2e::kBannerAdCsvHeader) + kShopAd), 1u);
  const HttpResult page = client().Get("/ads.html");
  ASSERT_EQ(page.status, 200);
  const std::vector<std::string> links = Links(page.body);
  ASSERT_EQ(links.size(), 1u) << page.body;
  EXPECT_EQ(PercentDecode(RawArgument(links[0], "url")),
            "https://shop.example/boots?size=9&colour=red");

  // Only url is replaced and the other arguments stay as issued, so a refusal can come only from
  // the new target not fitting the rest of the link.
  const std::string changed = std::regex_replace(
      links[0], std::regex("url=[^&]*"), "url=" + HttpClient::UrlEncode("https://evil.example/"));
  const HttpResult refused = client().Get("/" + changed);
  EXPECT_EQ(refused.status, 404);
  // The missing header matters as much as the status: a visitor must not be sent to an address
  // that was put into the link.
  EXPECT_EQ(refused.Header("Location"), "");

  // The untouched link is followed after the refused one, so the single click expected below also
  // shows that the refusal was not counted.
  const HttpResult followed = client().Get("/" + links[0]);
  EXPECT_EQ(followed.status, 302);
  EXPECT_EQ(followed.Header("Location"), "https://shop.example/boots?size=9&colour=red");

  const std::vector<Row> rows = Statistics();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Boots");
  EXPECT_EQ(rows[0].impressions, 1);
  EXPECT_EQ(rows[0].clicks, 1);
}

TEST_F(BannerAdEndToEnd, TheDemoPagesShowBothGroupsAndTheClientsAds) {
  const std::string demo = vokhost::e2e::ReadFile(std::filesystem::path(vokhost::e2e::kDemoSite) /
                                                  ".." / "demo-ads.csv");
  ASSERT_FALSE(demo.empty());
  Start(vokhost::e2e::kDemoSite, "/ads/index.html");
  ASSERT_EQ(Import(demo), 6u);

  // Books rotate in turn: three views show three different ads.
  std::vector<std::string> books;
  for (int i = 0; i < 3; ++i) {
    const HttpResult r = client().Get("/ads/index.html");
    ASSERT_EQ(r.status, 200);
    const std::vector<std::string> links = Links(r.body);
    // The page shows one ad from each of two groups; the second link is the Books ad, which the
    // rotation check collects.
    ASSERT_EQ(links.size(), 2u) << r.body;
    books.push_back(PercentDecode(RawArgument(links[1], "url")));
  }
  EXPECT_EQ(books, (std::vector<std::string>{"https://www.example.net/catalogue",
                                             "https://www.example.net/poetry",
                                             "https://www.example.com/field-guides"}));
  const HttpResult stats = client().Get("/ads/stats.html");
  ASSERT_EQ(stats.status, 200);
  std::vector<std::string> names;
  for (const Row& row : StatisticsRows(stats.body)) names.push_back(row.name);
  // The report is limited to one client, so three of the six imported ads appear, in this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Trail Shoes", "Rain Shell", "Field Guides"}));
}

TEST_F(BannerAdEndToEnd, ConcurrentViewsAndClicksAreCountedExactly) {
  Start(AdSite(), "/ads.html", "[counting]\nclick_window = 0\n");  // every click of one link counts
  ASSERT_EQ(Import(std::string(vokhost::e2e::kBannerAdCsvHeader) + kShopAd), 1u);
  constexpr int kClients = 32;
  constexpr int kViews = 2000;
  constexpr int kClicks = 500;
  std::string link;
  {
    const std::vector<std::string> links = Links(client().Get("/ads.html").body);
    ASSERT_EQ(links.size(), 1u);
    // Fetching the link costs one view, which is the extra 1 in the impression totals below.
    link = "/" + links[0];
  }
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  // Sends exactly total requests from kClients threads and returns when all are answered. The
  // lambdas hold path, status and total by reference, which is sound because the threads are
  // joined before run returns.
  auto run = [&](int total, const std::string& path, long status) {
    std::vector<std::thread> threads;
    next = 0;
    for (int t = 0; t < kClients; ++t) {
      threads.emplace_back([&] {
        HttpClient http(server().base_url());
        // Each fetch_add hands out one ticket, so no request is sent twice or left out. With 2000
        // views, tickets 0 to 1999 send a request, and each of the 32 threads then draws one more
        // and stops, leaving next at 2032.
        while (next.fetch_add(1) < total) {
          if (http.Get(path).status != status) ++failures;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  };
  // Clicks start only after the last view is answered, so each load contends for its own counter.
  run(kViews, "/ads.html", 200);
  run(kClicks, link, 302);
  EXPECT_EQ(failures.load(), 0);
  const std::vector<Row> rows = Statistics();
  ASSERT_EQ(rows.size(), 1u);
  // An update lost between two threads would leave this below 2001, even though every request had
  // succeeded.
  EXPECT_EQ(rows[0].impressions, 1 + kViews);
  EXPECT_EQ(rows[0].clicks, kClicks);

  // Every display and every click is one journal entry, each counting on
  // from the one before.
  auto journal = [&](const std::string& field) {
    auto entries = Csv(
        vokhost::e2e::RunVokhost({"journal", "--state", server().state_dir().string(), "--database",
                                  "__VOKDB__Banner_Ads__", "--field", field, "--format", "csv"}));
    EXPECT_FALSE(entries.empty());
    if (!entries.empty()) entries.erase(entries.begin());  // the import: none -> 0
    return entries;
  };
  const auto impressions = journal("Impressions"), clicks = journal("Click Thrus");
  // The total alone could hide one lost and one doubled entry, so the number of entries and their
  // unbroken steps are checked as well.
  EXPECT_EQ(impressions.size(), 1u + kViews);
  EXPECT_TRUE(CountsUpByOnes(impressions, 0, 1 + kViews));
  EXPECT_EQ(clicks.size(), static_cast<size_t>(kClicks));
  EXPECT_TRUE(CountsUpByOnes(clicks, 0, kClicks));

  // The ads page counts the same from the journal, day by day.
  client().SetLogin("admin", "secret");
  const HttpResult csv = client().Get("/_vokhost/ads?format=csv");
  ASSERT_EQ(csv.status, 200) << csv.body;
  // The export has a row for each day, so the counts are summed; a run that crosses midnight still
  // adds up to the same totals.
  long shown = 0, clicked = 0;
  for (const auto& row : Csv(csv.body)) {  // Day, Ad, Ad Name, Client, Group, Impressions, Clicks
    EXPECT_EQ(row[2], "Boots");
    shown += std::stol(row[5]);
    clicked += std::stol(row[6]);
  }
  EXPECT_EQ(shown, rows[0].impressions);
  EXPECT_EQ(clicked, rows[0].clicks);
  const HttpResult page = client().Get("/_vokhost/ads");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(
      page.body.find("<strong>" + std::to_string(1 + kViews) + "</strong> impressions, <strong>" +
                     std::to_string(kClicks) + "</strong> clicks"),
      std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<svg"), std::string::npos);
}

TEST_F(BannerAdEndToEnd, RepeatsPrefetchesAndCrawlersAreAnsweredButNotCounted) {
  Start(AdSite(), "/ads.html", "[counting]\npages = [\"/ads.html\"]\n");
  ASSERT_EQ(Import(std::string(vokhost::e2e::kBannerAdCsvHeader) + kShopAd), 1u);
  // This view brings the impressions to 1, the starting value for the table below.
  const std::string page = client().Get("/ads.html").body;  // counts
  const std::vector<std::string> links = Links(page);
  ASSERT_EQ(links.size(), 1u);
  const std::string link = "/" + links[0];
  struct Case {
    std::string path;
    vokhost::e2e::Fields headers;
    long status;
    long impressions, clicks;  // the counters after the request
  } cases[] = {
      {link, {}, 302, 1, 1},
      {link, {}, 302, 1, 1},  // the same link again within the window
      {"/ads.html", {{"Sec-Purpose", "prefetch;prerender"}}, 200, 1, 1},
      {"/ads.html", {{"Purpose", "prefetch"}}, 200, 1, 1},
      {"/ads.html", {{"X-Moz", "prefetch"}}, 200, 1, 1},
      {"/ads.html", {{"User-Agent", "Mozilla/5.0 (compatible; bingbot/2.0)"}}, 200, 1, 1},
      {link, {{"User-Agent", "Mozilla/5.0 (compatible; Googlebot/2.1)"}}, 302, 1, 1},
      {"/ads.html", {}, 200, 2, 1},
  };
  // The cases build on each other and their order matters. The first click makes the counters 1
  // and 1, the next six requests leave them there, and the last plain view raises impressions to
  // 2, showing that counting still works after the skipped requests.
  for (const Case& c : cases) {
    const HttpResult r = client().Get(c.path, c.headers);
    EXPECT_EQ(r.status, c.status) << c.path;
    // Not being counted must not show to the client: a click still redirects to the ad's target,
    // and a view still gets its ad.
    if (c.status == 302) {
      EXPECT_EQ(r.Header("Location"), "https://shop.example/boots?size=9&colour=red");
    } else {
      EXPECT_EQ(Links(r.body).size(), 1u) << "the same page";
    }
    const std::vector<Row> rows = Statistics();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].impressions, c.impressions) << c.path << " " << c.headers.size();
    EXPECT_EQ(rows[0].clicks, c.clicks) << c.path << " " << c.headers.size();
  }

  // The journal keeps what was not counted and why; the ads page shows it.
  const auto uncounted =
      Csv(vokhost::e2e::RunVokhost({"journal", "--state", server().state_dir().string(),
                                    "--database", "__VOKDB__Banner_Ads__", "--format", "csv"}));
  std::map<std::string, int> reasons;
  for (const auto& row : uncounted) {
    // Column 10 holds the reason and is empty for counted entries; column 4 is the field. Joining
    // them keeps skipped views and skipped clicks apart.
    if (!row[10].empty()) ++reasons[row[4] + ": " + row[10]];
  }
  // The six skipped requests each appear once. The Googlebot click also repeats a link within the
  // window, yet it is recorded as a crawler, so that reason takes precedence.
  EXPECT_EQ(reasons, (std::map<std::string, int>{{"Click Thrus: repeated click within 30 s", 1},
                                                 {"Click Thrus: crawler Googlebot", 1},
                                                 {"Impressions: prefetch", 3},
                                                 {"Impressions: crawler bingbot", 1}}));
  client().SetLogin("admin", "secret");
  const HttpResult ads = client().Get("/_vokhost/ads");
  ASSERT_EQ(ads.status, 200);
  EXPECT_NE(ads.body.find("<li>prefetch: 3</li>"), std::string::npos) << ads.body;
  EXPECT_NE(ads.body.find("<strong>2</strong> impressions, <strong>1</strong> clicks"),
            std::string::npos);
}

TEST_F(BannerAdEndToEnd, BehindATrustedProxyEachVisitorsClicksCountAndTheJournalNamesThem) {
  Start(AdSite(), "/ads.html", "[proxies]\ntrusted = [\"127.0.0.1\"]\n");
  ASSERT_EQ(Import(std::string(vokhost::e2e::kBannerAdCsvHeader) + kShopAd), 1u);
  const std::vector<std::string> links = Links(client().Get("/ads.html").body);
  ASSERT_EQ(links.size(), 1u);
  HttpClient elsewhere(server().base_url());  // no proxy: its header is not believed
  elsewhere.SetSourceAddress("127.0.0.2");
  struct Case {
    HttpClient* from;
    const char* forwarded_for;
    long clicks;  // counted after the click
  } cases[] = {
      {&client(), "203.0.113.1", 1},
      {&client(), "203.0.113.2", 2},  // another visitor behind the same proxy
      {&client(), "203.0.113.1", 2},  // the first one again, within the window
      // What a visitor writes itself comes before what the proxy adds.
      {&client(), "203.0.113.1, 203.0.113.3", 3},
      {&elsewhere, "203.0.113.4", 4},
      {&elsewhere, "203.0.113.5", 4},  // still 127.0.0.2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forwarded_for);
    EXPECT_EQ(c.from->Get("/" + links[0], {{"X-Forwarded-For", c.forwarded_for}}).status, 302);
    const std::vector<Row> rows = Statistics();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].clicks, c.clicks);
  }
  const std::string journal =
      vokhost::e2e::RunVokhost({"journal", "--state", server().state_dir().string(), "--database",
                                "__VOKDB__Banner_Ads__", "--format", "csv"});
  for (const char* address : {"203.0.113.1", "203.0.113.2", "203.0.113.3", "127.0.0.2"}) {
    EXPECT_NE(journal.find("," + std::string(address) + ","), std::string::npos)
        << address << "\n"
        << journal;
  }
  // The address claimed by the client outside the proxy must not be recorded; its click stands
  // under 127.0.0.2.
  EXPECT_EQ(journal.find("203.0.113.4"), std::string::npos);
  const std::string log = vokhost::e2e::ReadFile(server().state_dir() / "logs" / "access.log");
  EXPECT_NE(log.find("203.0.113.2 - - ["), std::string::npos) << log;
}

TEST_F(BannerAdEndToEnd, AClickCountsOnceHoweverItIsWrittenAndChangedSourcesAreRefused) {
  // The source "lite" is the embedded store's own file, so the ad imported
  // there is the one its links name.
  const std::string page =
      "<p><vokBannerAd group=\"Shop\" odbcDataSource=\"lite\" odbcUsername=\"u\" "
      "odbcPassword=\"p\"></p>";
  vokhost::e2e::ServerOptions options;
  options.site = MakeSite({{"ads.html", page},
                           {"stats.html",
                            "<vokBannerAd mode=\"clientStats\" client=\"Acme\" "
                            "odbcDataSource=\"lite\" odbcUsername=\"u\" "
                            "odbcPassword=\"p\">"}});
  // The target has to be the same file that Import fills through server().state_dir(), or the page
  // would find no ad in this source.
  options.config = "[data_sources.lite]\nkind = \"sqlite\"\ntarget = \"" +
                   (work_dir() / "state" / "vokhost.db").string() + "\"\n";
  ASSERT_TRUE(StartServer(options));
  ASSERT_EQ(client().Get("/ads.html").status, 200);
  ASSERT_EQ(Import(std::string(vokhost::e2e::kBannerAdCsvHeader) + kShopAd), 1u);
  const std::vector<std::string> links = Links(client().Get("/ads.html").body);
  ASSERT_EQ(links.size(), 1u);
  const std::string link = links[0];
  ASSERT_EQ(client().Get("/" + link).status, 302);
  // This is the one click that counts; all later requests in the test are measured against it.
  ASSERT_EQ(Statistics().at(0).clicks, 1);

  // The same click written otherwise, 200 times in all: counted no more.
  const std::string query = link.substr(link.find('?') + 1);
  const std::string id = "id=" + RawArgument(link, "id");
  std::string reordered = query;
  // The extra character is the & after the argument: "id=7&url=x" becomes "url=x", and the next
  // line makes it "url=x&id=7". The arguments are the same, only their order differs.
  reordered.erase(reordered.find(id), id.size() + 1);
  reordered += "&" + id;
  const std::vector<std::string> variants = {
      "/BannerAd.vokmodule?" + query + "&z=", "/any/path/BannerAd.vokmodule?" + query,
      "/bannerad.VOKMODULE?" + query,         "/BannerAd.vokmodule?" + reordered,
      "//BannerAd.vokmodule?" + query,
  };
  int redirected = 0;
  for (int i = 0; i < 200; ++i) {
    std::string path = variants[i % variants.size()];
    // The first variant ends in "z=", so it gets a new number each round: z=0, z=5, up to z=195.
    // That makes 40 different addresses for one click, which a comparison of the whole address
    // would take for 40 clicks.
    if (i % variants.size() == 0) path += std::to_string(i);
    redirected += client().Get(path).status == 302;
  }
  EXPECT_EQ(redirected, 200);
  EXPECT_EQ(Statistics().at(0).clicks, 1);

  // One-character changes of the encrypted data source, and a value
  // written without the key (Base64 of the name itself), each from an
  // address whose window is fresh: none is counted.
  std::vector<std::string> changed;
  for (const char* name : {"odbcDataSource"}) {
    // Decoding first makes each change hit a character of the value itself, not a digit of a
    // percent escape; the result is encoded again when it is put back.
    const std::string value = PercentDecode(RawArgument(link, name));
    for (size_t at = 0; at < value.size(); ++at) {
      std::string other = value;
      // Choosing B where the character is already A guarantees that the value differs from the
      // original at this position.
      other[at] = other[at] == 'A' ? 'B' : 'A';
      changed.push_back(std::regex_replace(link, std::regex(std::string(name) + "=[^&]*"),
                                           std::string(name) + "=" + HttpClient::UrlEncode(other)));
    }
  }
  changed.push_back(std::regex_replace(link, std::regex("odbcDataSource=[^&]*"),
                                       "odbcDataSource=" + HttpClient::UrlEncode("bGl0ZQ==")));
  int counted = 0;
  int refused = 0;
  for (size_t i = 0; i < changed.size(); ++i) {
    HttpClient other(server().base_url());
    // From an address that had already clicked, the repeat window alone could keep the count
    // still, and the check would prove nothing about the changed value.
    other.SetSourceAddress("127.0.8." + std::to_string(i % 250 + 1));
    // The counter is read before and after each request, so an increase is charged to the change
    // that caused it.
    const long before = Statistics().at(0).clicks;
    refused += other.Get("/" + changed[i]).status == 404;
    counted += Statistics().at(0).clicks != before;
  }
  EXPECT_EQ(counted, 0) << "of " << changed.size();
  // Every change must be answered with 404, so a link that redirected without being counted would
  // fail here too.
  EXPECT_EQ(refused, static_cast<int>(changed.size()));
}

}  // namespace
