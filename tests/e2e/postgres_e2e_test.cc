// End-to-end tests of tags whose data source is PostgreSQL through ODBC:
// the credit bank and the banner ads on a shared database, exact balances
// and counts under concurrent requests to two vokhost processes, and a
// click-through link shown by one process and followed through the other.
// An outage of the server is answered as such, and a failover of a
// synchronous pair (scripts/with-postgres-pair) loses no answered change.
// They need the server that scripts/with-postgres starts and skip without.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "db/engine.h"
#include "e2e/bannerad_import.h"
#include "e2e/vokhost_fixture.h"
#include "support/postgres_server.h"
#include "vok_interface.h"

namespace {

namespace fs = std::filesystem;
using vokhost::e2e::HttpClient;
using vokhost::e2e::HttpResult;
using vokhost::e2e::ServerOptions;
using vokhost::e2e::VokhostServer;

// Both servers are started with this same value, so a link encrypted by one can be read by the
// other.
constexpr char kLinkKey[] = "00112233445566778899aabbccddee";
// This is an array and not a pointer so that sizeof gives the length including the final null,
// which is how ImportAds passes it.
constexpr char kBannerDatabase[] = "__VOKDB__Banner_Ads__";
// The row follows the columns of kBannerAdCsvHeader. Doubled quotes stand for one quote inside a
// quoted CSV field, so the ad is an ordinary link, and its address is the one the redirect is
// later expected to name.
constexpr char kShopAd[] =
    "Shop,Acme,Boots,1,IMP,1000000,0,0,2488068,"
    "\"<a href=\"\"https://shop.example/boots\"\">Boots</a>\",0,0,0,0\n";

// The session takes its arguments as plain words, so pointers are cast to integers. The compiler
// can no longer check their types, and what they point to has to stay alive during the call.
template <typename T>
VOKWord Arg(T* pointer) {
  return reinterpret_cast<VOKWord>(pointer);
}

// An unset variable comes back as an empty string, since a std::string may not be built from a
// null pointer. Unset and empty are therefore the same to SetUp.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class PostgresEndToEnd : public vokhost::e2e::VokhostTest {
 protected:
  void SetUp() override {
    if (!vok_test::PostgresFromEnvironment(&pg_)) {
      GTEST_SKIP() << "VOKHOST_PG_CONNECTION is not set";
    }
    connection_ = pg_.target;
    user_ = pg_.user;
    password_ = pg_.password;
    vokhost::e2e::VokhostTest::SetUp();
    std::string error;
    auto db = pg_.Open(&error);
    ASSERT_TRUE(db) << error;
    ASSERT_EQ(db->Run("DROP SCHEMA public CASCADE"), vokhost::db::SqlStatus::kOk);
    ASSERT_EQ(db->Run("CREATE SCHEMA public"), vokhost::db::SqlStatus::kOk);
    ASSERT_EQ(db->Commit(), vokhost::db::SqlStatus::kOk);
  }
  void TearDown() override {
    if (connection_.empty()) return;
    second_.Stop();
    vokhost::e2e::VokhostTest::TearDown();
  }

  // The data-source parameters of every tag on the test site.
  std::string Source() const {
    return "odbcDataSource=\"pg\" odbcUsername=\"" + user_ + "\" odbcPassword=\"" + password_ +
           "\"";
  }
  std::map<std::string, std::string> Site() const {
    const std::string bank = "<vokCreditBank " + Source() +
                             " username=\"{{form:username}}\" group=\"{{form:group}}\" "
                             "amount=\"{{form:amount}}\" ";
    return {
        {"add.html", bank + "mode=\"addUser\">"},
        {"credits.html", bank + "mode=\"queryCredits\">"},
        {"dec.html", bank + "mode=\"decrement\">"},
        {"guard.html", bank + "mode=\"decrementAndRedirect\" allowedURL=\"/ok.html\" "
                              "deniedURL=\"/denied.html\" unknownAccountURL=\"/unknown.html\">"
                              "guarded"},
        {"refused-guard.html", bank + "mode=\"decrementAndRedirect\" "
                                      "allowedURL=\"/ok.html{{form:tail}}\" "
                                      "deniedURL=\"/denied.html\" "
                                      "unknownAccountURL=\"/unknown.html\">"},
        {"admin/bank.html", "<vokCreditBank mode=\"admin\" " + Source() + ">"},
        {"ads.html", "<p><vokBannerAd group=\"Shop\" " + Source() + "></p>"},
        {"rotate.html", "<vokBannerAd group=\"Sports\" " + Source() +
                            "><vokBannerAd group=\"Books\" rotation=\"sequential\" " + Source() +
                            ">"},
        {"stats.html", "<vokBannerAd mode=\"clientStats\" client=\"Acme\" " + Source() + ">"},
        {"plain.html", "plain"},
    };
  }
  // The configuration's entry of the source "pg", without login.
  std::string Sources() const {
    return "[data_sources.pg]\nkind = \"" + pg_.kind_word() + "\"\ntarget = \"" + connection_ +
           "\"\n";
  }
  ServerOptions Options(const fs::path& site) const {
    ServerOptions options;
    options.site = site;
    // The hosts share their region preferences through the database too.
    options.config = Sources() + "[data_sources.hostdb]\nkind = \"" + pg_.kind_word() +
                     "\"\ntarget = \"" + pg_.TargetWithLogin() +
                     "\"\n[preferences]\ndata_source = \"hostdb\"\n"
                     // Every click counts: the bursts below repeat one link.
                     "[counting]\nclick_window = 0\n";
    options.environment = {{"QUORVANE_LINK_KEY", kLinkKey}};
    options.users = {{"admin", "secret"}};
    return options;
  }
  // Starts the fixture's server and a second one on the same site, data
  // source and link key.
  void StartBoth() {
    site_ = MakeSite(Site());
    ASSERT_TRUE(StartServer(Options(site_)));
    std::string error;
    ASSERT_TRUE(second_.Start(Options(site_), work_dir() / "second", &error)) << error;
  }

  std::string Answer(HttpClient& http, const std::string& path) {
    const HttpResult result = http.Get(path);
    // This has to be EXPECT, since ASSERT cannot be used in a function that returns a value. After
    // a wrong status the body is still returned and the caller's comparison runs on it.
    EXPECT_EQ(result.status, 200) << path << ": " << result.body;
    return result.body;
  }

  // Imports the ads of csv into the banner-ad database on PostgreSQL.
  uint32_t ImportAds(const std::string& csv) {
    const fs::path files = server().state_dir() / "files";
    std::string path = (files / "ads.csv").string();
    std::ofstream(path, std::ios::binary) << csv;
    vokhost::db::EngineOptions options;
    options.database_file = ":memory:";
    options.files_folder = files;
    options.data_sources.push_back({"pg", pg_.kind(), connection_});
    std::string error;
    auto engine = vokhost::db::Engine::Open(options, &error);
    EXPECT_TRUE(engine) << error;
    if (!engine) return 0;
    auto session = engine->NewSession();
    std::string text = "pg," + user_ + "," + password_;
    uint32_t text_count = static_cast<uint32_t>(text.size() + 1);
    uint32_t handle = 0, name_count = sizeof kBannerDatabase, empty_count = 1;
    uint32_t mode = kVOKOpenRecords, imported = 0;
    uint32_t path_count = static_cast<uint32_t>(path.size() + 1);
    char empty[1] = {0};
    EXPECT_EQ(session->Call(kVOKDbOpenConnection, 0, Arg(text.data()), Arg(&text_count), 0, 0, 0),
              kVOKOk);
    EXPECT_EQ(session->Call(kVOKDbOpenDatabase, Arg(&handle), Arg(kBannerDatabase),
                            Arg(&name_count), Arg(empty), Arg(&empty_count), Arg(&mode)),
              kVOKOk);
    EXPECT_EQ(session->Call(kVOKDbImportRecords, Arg(&handle), Arg(path.data()), Arg(&path_count),
                            0, 0, Arg(&imported)),
              kVOKOk);
    EXPECT_EQ(session->Call(kVOKDbCloseConnection, 0, 0, 0, 0, 0, 0), kVOKOk);
    session->Commit();
    return imported;
  }

  // Impressions and click thrus of the one ad, from the statistics page.
  std::pair<long, long> Counts(HttpClient& http) {
    const std::string page = Answer(http, "/stats.html");
    // The pattern takes the first two neighbouring right-aligned cells that hold numbers. Without
    // such a row the result is -1 and -1, which no test expects.
    const std::regex row(
        "<td align=\"right\">(-?\\d+)\\r\\n</td>\\r\\n<td align=\"right\">(-?\\d+)");
    std::smatch match;
    if (!std::regex_search(page, match, row)) return {-1, -1};
    return {std::stol(match[1].str()), std::stol(match[2].str())};
  }

  // Sends `total` requests for `path` from `clients` threads, alternating
  // between the two servers, and hands each answer to `count`.
  template <typename Count>
  void Burst(int clients, int total, const std::string& path, Count count) {
    // The threads draw numbers from one counter. As fetch_add returns the old value, exactly those
    // from 0 to total - 1 lead to a request, however the threads are scheduled. Each thread draws
    // one number too many before it stops, so 200 requests from 32 threads leave the counter at
    // 232.
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
      threads.emplace_back([&, t] {
        // Even threads use the first server and odd ones the second, each with a client of its
        // own. The count callback runs on these threads at the same time, so it may only change
        // atomics or otherwise guarded data.
        HttpClient http(t % 2 == 0 ? server().base_url() : second_.base_url());
        while (next.fetch_add(1) < total) count(http.Get(path));
      });
    }
    // Joining here keeps the captured references valid and lets the caller read its totals as soon
    // as Burst returns.
    for (std::thread& thread : threads) thread.join();
  }

  vok_test::PostgresServer pg_;
  std::string connection_, user_, password_;
  fs::path site_;
  VokhostServer second_;
};

TEST_F(PostgresEndToEnd, ConcurrentSpendsOnTwoHostsAreCountedExactly) {
  StartBoth();
  HttpClient second(second_.base_url());
  EXPECT_EQ(Answer(client(), "/add.html?group=members&username=alice&amount=150"), "Yes");
  EXPECT_EQ(Answer(second, "/credits.html?username=alice"), "150");
  const HttpResult duplicate = second.Get("/add.html?group=members&username=alice&amount=1");
  EXPECT_EQ(duplicate.status, 500);
  EXPECT_NE(duplicate.body.find("The given username is already in use."), std::string::npos);
  // One credit more than the balance is refused as a whole. If it had taken anything, the burst
  // below could not reach 150.
  EXPECT_EQ(Answer(second, "/dec.html?group=members&username=alice&amount=151"), "No");

  std::atomic<int> allowed{0}, denied{0}, other{0};
  // There are 200 spends of one credit against a balance of 150, so 150 must pass and 50 be
  // denied, whichever server takes them and in whatever order. Two servers acting on the same old
  // balance would let more than 150 through.
  Burst(32, 200, "/guard.html?group=members&username=alice&amount=1",
        [&](const HttpResult& result) {
          // The location counts only with a 302. Errors and the page for unknown accounts end up
          // in other, which has to stay at 0.
          const std::string location = result.status == 302 ? result.Header("Location") : "";
          if (location == "/ok.html") {
            ++allowed;
          } else if (location == "/denied.html") {
            ++denied;
          } else {
            ++other;
          }
        });
  EXPECT_EQ(allowed.load(), 150);
  EXPECT_EQ(denied.load(), 50);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(Answer(client(), "/credits.html?username=alice"), "0");

  for (const fs::path& state : {server().state_dir(), second_.state_dir()}) {
    for (const char* log : {"logs/vokhost.log", "logs/access.log"}) {
      // The password is part of the tags and the configuration, so neither log of either server
      // may repeat it. It must not be empty here, because an empty string is found in any text.
      EXPECT_EQ(vokhost::e2e::ReadFile(state / log).find(password_), std::string::npos) << log;
    }
  }
}

// A tag on a data source that locks rows runs on that source's own threads:
// while more such tags than the host has workers wait for a table another
// connection holds, every one of them waits at once, and a page without
// tags is still answered.
TEST_F(PostgresEndToEnd, WorkersStayFreeWhileDataSourceTagsWait) {
  site_ = MakeSite(Site());
  ASSERT_TRUE(StartServer(Options(site_)));  // two workers
  EXPECT_EQ(Answer(client(), "/add.html?group=members&username=alice&amount=10"), "Yes");
  // The first spend shows the host where the tag's calls go.
  EXPECT_EQ(Answer(client(), "/dec.html?group=members&username=alice&amount=1"), "Yes");

  std::string error;
  auto holder = pg_.Open(&error);
  ASSERT_TRUE(holder) << error;
  // Every commit writes its journal rows: it waits until this transaction ends.
  ASSERT_EQ(holder->Run("LOCK TABLE vok_journal IN EXCLUSIVE MODE"), vokhost::db::SqlStatus::kOk);
  constexpr int kWaiting = 4;
  std::vector<std::thread> spends;
  std::atomic<int> spent{0};
  for (int i = 0; i < kWaiting; ++i) {
    spends.emplace_back([&] {
      HttpClient http(server().base_url());
      const HttpResult result = http.Get("/dec.html?group=members&username=alice&amount=1");
      if (result.status == 200 && result.body == "Yes") ++spent;
    });
  }
  auto waiting = [&] {
    int64_t count = -1;
    holder->Run("SELECT count(*) FROM pg_locks WHERE NOT granted", {},
                [&](const vokhost::db::SqlRow& row) {
                  count = row.Int(0);
                  return false;
                });
    return count;
  };
  // Two waiting tags would hold both workers if they ran there: the page
  // without tags is asked for then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waiting() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  HttpClient plain(server().base_url());
  plain.SetTimeout(3);
  const HttpResult page = plain.Get("/plain.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "plain");
  while (waiting() < kWaiting && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(waiting(), kWaiting);
  holder->Rollback();
  for (std::thread& spend : spends) spend.join();
  EXPECT_EQ(spent.load(), kWaiting);
  EXPECT_EQ(Answer(client(), "/credits.html?username=alice"), std::to_string(10 - 1 - kWaiting));
}

// A tag that fails keeps none of its changes on the data source either.
TEST_F(PostgresEndToEnd, AFailedTagLeavesTheDatabaseAsItWas) {
  site_ = MakeSite(Site());
  ASSERT_TRUE(StartServer(Options(site_)));
  EXPECT_EQ(Answer(client(), "/add.html?group=members&username=alice&amount=5"), "Yes");
  // The encoded tail is a line break followed by a header line, which makes the target unfit for a
  // Location header. The balance of 5 would cover the amount of 2, so the tag fails over the
  // redirect and not for lack of credits; a balance of 3 afterwards would mean that the decrement
  // had been kept.
  const HttpResult refused = client().Get(
      "/refused-guard.html?group=members&username=alice&amount=2&tail=%0D%0AX-Evil:%201");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.Header("X-Evil"), "");
  EXPECT_EQ(Answer(client(), "/credits.html?username=alice"), "5");

  // The duplicate asks for a group that does not exist yet. If the failed tag left anything
  // behind, the administration page would list guests.
  const HttpResult duplicate = client().Get("/add.html?group=guests&username=alice&amount=1");
  EXPECT_EQ(duplicate.status, 500);
  client().SetLogin("admin", "secret");
  const HttpResult groups = client().Get("/admin/bank.html");
  ASSERT_EQ(groups.status, 200) << groups.body;
  EXPECT_NE(groups.body.find("value=\"members\">members</td>"), std::string::npos);
  EXPECT_EQ(groups.body.find("guests"), std::string::npos) << groups.body;
}

TEST_F(PostgresEndToEnd, AnAdShownByOneHostIsClickedThroughTheOtherAndCountedOnce) {
  StartBoth();
  HttpClient second(second_.base_url());
  ASSERT_EQ(client().Get("/ads.html").status, 200);  // defines the fields
  ASSERT_EQ(ImportAds(std::string(vokhost::e2e::kBannerAdCsvHeader) + kShopAd), 1u);

  const HttpResult page = client().Get("/ads.html");
  ASSERT_EQ(page.status, 200);
  // The link in the page is relative, so the captured part gets a slash in front before it can be
  // requested.
  const std::regex href("href=\"(BannerAd\\.vokmodule\\?[^\"]*)\"");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(page.body, match, href)) << page.body;
  const std::string link = "/" + match[1].str();
  EXPECT_EQ(link.find(password_), std::string::npos);  // carried encrypted

  const HttpResult followed = second.Get(link);
  EXPECT_EQ(followed.status, 302);
  EXPECT_EQ(followed.Header("Location"), "https://shop.example/boots");
  // The view before the import does not count, as the ad was not there yet. Both servers have to
  // report the same pair, whichever of them showed the ad or followed the link.
  EXPECT_EQ(Counts(client()), std::make_pair(1L, 1L));
  EXPECT_EQ(Counts(second), std::make_pair(1L, 1L));

  std::atomic<int> failures{0};
  Burst(32, 300, "/ads.html", [&](const HttpResult& r) { failures += r.status != 200; });
  Burst(32, 100, link, [&](const HttpResult& r) { failures += r.status != 302; });
  EXPECT_EQ(failures.load(), 0);
  // One view and one click are already counted, so 300 and 100 more give 301 and 101. The click
  // total depends on click_window being 0, since the burst repeats a single link.
  EXPECT_EQ(Counts(second), std::make_pair(301L, 101L));
}

TEST_F(PostgresEndToEnd, RotationOnTwoHostsShowsEveryAdInTurnAndCountsEveryView) {
  StartBoth();
  ASSERT_EQ(client().Get("/rotate.html").status, 200);  // defines the fields
  const std::string demo =
      vokhost::e2e::ReadFile(fs::path(vokhost::e2e::kDemoSite) / ".." / "demo-ads.csv");
  ASSERT_EQ(ImportAds(demo), 6u);
  constexpr int kViews = 300;  // the three book ads in turn: 100 views each
  std::atomic<int> failures{0};
  Burst(32, kViews, "/rotate.html", [&](const HttpResult& r) {
    if (r.status != 200) ++failures;
  });
  EXPECT_EQ(failures.load(), 0);
  // Impressions per group and ad, straight from the table (Group is c0,
  // Impressions c10).
  std::string error;
  auto db = pg_.Open(&error);
  ASSERT_TRUE(db) << error;
  std::map<std::string, std::vector<int64_t>> shown;
  int64_t sports = 0;
  db->Run("SELECT c0, c10 FROM vok_t1 ORDER BY vok_id", {}, [&](const vokhost::db::SqlRow& row) {
    const std::string group = std::get<std::string>(row.Get(0));
    if (group == "Books") shown[group].push_back(row.Int(1));
    if (group == "Sports") sports += row.Int(1);
    return true;
  });
  EXPECT_EQ(shown["Books"], (std::vector<int64_t>{100, 100, 100}));
  EXPECT_EQ(sports, kViews);
}

// While the server is down every request that needs it is answered at once
// with 503 and Retry-After, the health check names the source, and the host
// log says so once when the outage begins and once when it ends.
TEST_F(PostgresEndToEnd, AnOutageIsAnsweredUnavailableAndLoggedOnce) {
  const std::string stop = Env("VOKHOST_PG_STOP"), start = Env("VOKHOST_PG_START");
  if (stop.empty()) GTEST_SKIP() << "VOKHOST_PG_STOP is not set";
  site_ = MakeSite(Site());
  ServerOptions options = Options(site_);
  options.config = Sources();
  ASSERT_TRUE(StartServer(options));
  std::string error;
  ASSERT_TRUE(second_.Start(options, work_dir() / "second", &error)) << error;
  EXPECT_EQ(Answer(client(), "/add.html?group=members&username=alice&amount=5"), "Yes");
  ASSERT_EQ(std::system(stop.c_str()), 0);

  std::atomic<int> unavailable{0};
  auto count = [&](const HttpResult& result) {
    unavailable += result.status == 503 && result.Header("Retry-After") == "5";
  };
  Burst(4, 200, "/credits.html?username=alice", count);
  Burst(4, 100, "/guard.html?group=members&username=alice&amount=1", count);
  EXPECT_EQ(unavailable.load(), 300);
  const HttpResult health = client().Get("/_vokhost/health");
  EXPECT_EQ(health.status, 503);
  EXPECT_NE(health.body.find("data source pg is unreachable"), std::string::npos) << health.body;

  ASSERT_EQ(std::system(start.c_str()), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (client().Get("/credits.html?username=alice").status != 200 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Answer(client(), "/credits.html?username=alice"), "5");
  EXPECT_EQ(client().Get("/_vokhost/health").body, "ok\n");
  EXPECT_EQ(HttpClient(second_.base_url()).Get("/credits.html?username=alice").body, "5");
  for (const fs::path& state : {server().state_dir(), second_.state_dir()}) {
    const std::string log = vokhost::e2e::ReadFile(state / "logs/vokhost.log");
    auto lines = [&](const std::string& text) {
      size_t n = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(lines("data source pg is unreachable"), 1u) << log;
    EXPECT_EQ(lines("data source pg is reachable again"), 1u) << log;
    EXPECT_EQ(lines("failed"), 0u) << log;
    EXPECT_EQ(lines("error report"), 0u) << log;
  }
}

// A tag whose login the server refuses fails alone: the source is not down
// for the other tags, nor for the health check.
TEST_F(PostgresEndToEnd, AWrongLoginIsNoOutage) {
  std::map<std::string, std::string> site = Site();
  site["wrong.html"] =
      "<vokCreditBank mode=\"queryCredits\" username=\"alice\" "
      "odbcDataSource=\"pg\" odbcUsername=\"" +
      user_ + "\" odbcPassword=\"not-" + password_ + "\">";
  site_ = MakeSite(site);
  ServerOptions options = Options(site_);
  options.config = Sources();
  ASSERT_TRUE(StartServer(options));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client().Get("/wrong.html").status, 500);
  EXPECT_EQ(Answer(client(), "/add.html?group=members&username=alice&amount=5"), "Yes");
  EXPECT_EQ(client().Get("/_vokhost/health").body, "ok\n");
  const std::string log = vokhost::e2e::ReadFile(server().state_dir() / "logs/vokhost.log");
  EXPECT_EQ(log.find("unreachable"), std::string::npos) << log;
}

// Under load on two hosts (displays, click-throughs, guarded spends), the
// primary of a synchronous pair is killed and its standby promoted: every
// answered impression, click and spend is in the new primary, no balance
// went below zero, every request in between was answered 503, and service
// resumed by itself.
TEST_F(PostgresEndToEnd, EveryAnsweredChangeSurvivesTheLossOfThePrimary) {
  const std::string pair = Env("VOKHOST_PG_PAIR");
  if (pair.empty()) GTEST_SKIP() << "VOKHOST_PG_PAIR is not set (scripts/with-postgres-pair)";
  StartBoth();
  HttpClient second(second_.base_url());
  constexpr int kUsers = 4, kCredits = 400;
  for (int u = 0; u < kUsers; ++u) {
    EXPECT_EQ(Answer(client(), "/add.html?group=members&username=u" + std::to_string(u) +
                                   "&amount=" + std::to_string(kCredits)),
              "Yes");
  }
  ASSERT_EQ(client().Get("/ads.html").status, 200);  // defines the fields
  ASSERT_EQ(ImportAds(std::string(vokhost::e2e::kBannerAdCsvHeader) + kShopAd), 1u);
  const HttpResult page = client().Get("/ads.html");
  std::smatch match;
  const std::regex href("href=\"(BannerAd\\.vokmodule\\?[^\"]*)\"");
  ASSERT_TRUE(std::regex_search(page.body, match, href)) << page.body;
  const std::string link = "/" + match[1].str();

  // Six clients, two of each kind, each on both hosts in turn.
  using Clock = std::chrono::steady_clock;
  enum Kind { kDisplay, kClick, kSpend, kKinds };
  std::atomic<bool> stop{false};
  std::atomic<Clock::rep> killed_at{0};
  std::atomic<long> answered[kKinds] = {}, unavailable{0}, other{0};
  std::atomic<long> spent[kUsers] = {};
  std::atomic<Clock::rep> resumed_at[kKinds] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * kKinds; ++t) {
    threads.emplace_back([&, t] {
      const Kind kind = static_cast<Kind>(t % kKinds);
      HttpClient hosts[] = {HttpClient(server().base_url()), HttpClient(second_.base_url())};
      for (long n = 0; !stop; ++n) {
        HttpClient& http = hosts[n % 2];
        const int user = static_cast<int>(n % kUsers);
        const Clock::rep sent = Clock::now().time_since_epoch().count();
        HttpResult r =
            kind == kDisplay ? http.Get("/ads.html")
            : kind == kClick
                ? http.Get(link)
                : http.Get("/guard.html?group=members&amount=1&username=u" + std::to_string(user));
        const std::string location = r.status == 302 ? r.Header("Location") : "";
        const bool ok = kind == kDisplay ? r.status == 200
                        : kind == kClick ? location == "https://shop.example/boots"
                                         : location == "/ok.html" || location == "/denied.html";
        if (ok) {
          ++answered[kind];
          if (kind == kSpend && location == "/ok.html") ++spent[user];
          // Resumed: a request sent after the kill was answered.
          Clock::rep zero = 0, now = Clock::now().time_since_epoch().count();
          if (killed_at != 0 && sent > killed_at)
            resumed_at[kind].compare_exchange_strong(zero, now);
        } else if (r.status == 503 && r.Header("Retry-After") == "5") {
          ++unavailable;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
          ++other;
          ADD_FAILURE() << r.status << " " << location << " " << r.body;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long before = answered[kDisplay] + answered[kClick] + answered[kSpend];
  ASSERT_EQ(std::system((pair + " kill-primary >/dev/null").c_str()), 0);
  killed_at = Clock::now().time_since_epoch().count();
  // Service is back when each kind has been answered again; then a little
  // more load on the new primary.
  auto resumed = [&] {
    for (auto& at : resumed_at) {
      if (at == 0) return false;
    }
    return true;
  };
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (!resumed() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(resumed()) << "service did not resume within 60 s";
  Clock::rep latest = 0;
  for (auto& at : resumed_at) latest = std::max(latest, at.load());
  const double resume_s =
      std::chrono::duration<double>(Clock::duration(latest - killed_at)).count();
  std::printf(
      "failover: %ld answers before the kill, %ld in all (%ld displays, %ld clicks, "
      "%ld spends), %ld answered 503, service resumed %.2f s after the kill\n",
      before, answered[kDisplay] + answered[kClick] + answered[kSpend], answered[kDisplay].load(),
      answered[kClick].load(), answered[kSpend].load(), unavailable.load(), resume_s);
  EXPECT_EQ(other.load(), 0);
  EXPECT_LT(resume_s, 10.0);

  // What the new primary holds: at least every answered change (a change
  // whose answer was lost with the primary may be there too).
  for (int u = 0; u < kUsers; ++u) {
    const std::string left = Answer(client(), "/credits.html?username=u" + std::to_string(u));
    EXPECT_GE(std::stol(left), 0) << "u" << u;
    EXPECT_LE(std::stol(left), kCredits - spent[u]) << "u" << u;
  }
  const auto [impressions, clicks] = Counts(second);
  // The page that gave the link showed the ad once more.
  EXPECT_GE(impressions, answered[kDisplay] + 1);
  EXPECT_GE(clicks, answered[kClick]);
  std::printf("failover: in the new primary %ld impressions, %ld clicks\n", impressions, clicks);
}

TEST_F(PostgresEndToEnd, TwoHostsSharePassesClickWindowsAndFailedLogins) {
  std::map<std::string, std::string> files = Site();
  files["members/index.html"] = "<vokCreditBank " + Source() +
                                " mode=\"decrementAndRedirect\" group=\"members\" "
                                "username=\"{{cgi:REMOTE_USER}}\" amount=\"1\" "
                                "allowedURL=\"/members/welcome.html\" deniedURL=\"/denied.html\" "
                                "unknownAccountURL=\"/unknown.html\">";
  files["members/welcome.html"] = "WELCOME";
  site_ = MakeSite(files);
  ServerOptions options = Options(site_);
  options.config =
      std::regex_replace(options.config, std::regex("click_window = 0"), "click_window = 30") +
      "[protection]\nprefixes = [\"/members/\", \"/_vokhost/\"]\n"
      "guarded = [\"/members/welcome.html\"]\n"
      "[protection.admit]\n\"/members/\" = [\"members\"]\n";
  options.users = {{"admin", "secret"}, {"ann", "ann-password"}};
  options.groups = {{"ann", "members"}};
  ASSERT_TRUE(StartServer(options));
  // The second host signs passes with the first one's key, as hosts behind
  // one load balancer do.
  fs::create_directories(work_dir() / "second" / "state");
  fs::copy_file(server().state_dir() / "guard.key", work_dir() / "second" / "state" / "guard.key");
  std::string error;
  ASSERT_TRUE(second_.Start(options, work_dir() / "second", &error)) << error;
  HttpClient second(second_.base_url());
  ASSERT_EQ(Answer(client(), "/add.html?username=ann&group=members&amount=5"), "Yes");

  // A pass spent on one host is refused on the other, either way round.
  client().SetLogin("ann", "ann-password");
  second.SetLogin("ann", "ann-password");
  for (int round = 0; round < 2; ++round) {
    HttpClient& first = round == 0 ? client() : second;
    HttpClient& other = round == 0 ? second : client();
    const HttpResult guard = first.Get("/members/");
    ASSERT_EQ(guard.status, 302) << guard.body;
    EXPECT_EQ(other.Get(guard.Header("Location")).status, 200) << round;
    EXPECT_EQ(first.Get(guard.Header("Location")).status, 403) << round;
    EXPECT_EQ(other.Get(guard.Header("Location")).status, 403) << round;
  }
  client().SetLogin("", "");
  second.SetLogin("", "");

  // A click counted on one host is not counted again on the other within
  // the window.
  ASSERT_EQ(client().Get("/ads.html").status, 200);  // defines the fields
  ASSERT_EQ(ImportAds(std::string(vokhost::e2e::kBannerAdCsvHeader) + kShopAd), 1u);
  const HttpResult page = client().Get("/ads.html");
  const std::regex href("href=\"(BannerAd\\.vokmodule\\?[^\"]*)\"");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(page.body, match, href)) << page.body;
  const std::string link = "/" + match[1].str();
  EXPECT_EQ(client().Get(link).status, 302);
  EXPECT_EQ(second.Get(link).status, 302);
  EXPECT_EQ(Counts(second).second, 1L);

  // Failures from one address count on both hosts together.
  HttpClient guesser_first(server().base_url());
  HttpClient guesser_second(second_.base_url());
  for (HttpClient* guesser : {&guesser_first, &guesser_second}) {
    guesser->SetSourceAddress("127.0.9.1");
  }
  for (int i = 0; i < 5; ++i) {
    HttpClient& guesser = i < 3 ? guesser_first : guesser_second;
    guesser.SetLogin("nobody" + std::to_string(i), "not-the-password");
    EXPECT_EQ(guesser.Get("/members/").status, 401) << i;
  }
  guesser_second.SetLogin("nobody9", "not-the-password");
  EXPECT_EQ(guesser_second.Get("/members/").status, 429);
  guesser_first.SetLogin("nobody9", "not-the-password");
  EXPECT_EQ(guesser_first.Get("/members/").status, 429);
}

}  // namespace

// The source's target holds no login, as the README's example: the journal
// command takes one with --source-user and the password on standard input.
TEST_F(PostgresEndToEnd, TheJournalCommandReadsASourceWhoseTargetHoldsNoLogin) {
  site_ = MakeSite(Site());
  ASSERT_TRUE(StartServer(Options(site_)));
  EXPECT_EQ(Answer(client(), "/add.html?group=members&username=alice&amount=150"), "Yes");
  const fs::path password = work_dir() / "password";
  std::ofstream(password) << password_ << "\n";
  const std::string journal = std::string(vokhost::e2e::kVokhostBinary) + " journal --config " +
                              (work_dir() / "vokhost.toml").string() + " --source pg";
  const fs::path out = work_dir() / "journal.out";
  const std::string to_out = " >" + out.string() + " 2>&1";
  int status = std::system(
      (journal + " --source-user " + user_ + " <" + password.string() + to_out).c_str());
  std::string text = vokhost::e2e::ReadFile(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("__VOKDB__Credit_Bank__"), std::string::npos) << text;
  EXPECT_NE(text.find("alice"), std::string::npos) << text;

  status = std::system((journal + " </dev/null" + to_out).c_str());
  text = vokhost::e2e::ReadFile(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text;
  // The reason the source could not be opened, then what to do about it.
  EXPECT_TRUE(text.starts_with(
      std::string("vokhost: cannot open the data source pg: cannot connect to the data source ") +
      (pg_.native ? "(the server asks for a password)" : "(SQLSTATE ")))
      << text;
  EXPECT_TRUE(
      text.ends_with(" (its connection string holds no login: give one with --source-user "
                     "USER and the password on standard input)\n"))
      << text;
}
