// Many threads through one site at once: the page and path caches, the
// preference cache and the counters are shared by every request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "modules/module_loader.h"
#include "site/site.h"
#include "util/host_log.h"

namespace vokhost {
namespace {

namespace fs = std::filesystem;

// Four threads read two pages through one Site while this thread writes preferences to the same
// engine. Failures are tallied and checked after the threads have ended.
TEST(SiteConcurrencyTest, ParallelRequestsAndPreferenceChanges) {
  // The process id keeps test processes running at the same time out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("vokhost_site_mt_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "root" / "shop");
  std::ofstream(dir / "root" / "page.html") << "A<vokTestEcho text=\"x\">B";
  std::ofstream(dir / "root" / "shop" / "page.html") << "A<vokTestEcho text=\"y\">B";
  // The log, modules and engine are declared before the site because it keeps pointers to them and
  // is destroyed first.
  HostLog log;
  ModuleSet modules;
  std::string error;
  ASSERT_TRUE(modules.Load(VOKHOST_TEST_MODULE, &log, &error)) << error;
  db::EngineOptions options;
  options.database_file = (dir / "store.db").string();
  std::unique_ptr<db::Engine> engine = db::Engine::Open(options, &error);
  ASSERT_NE(engine, nullptr) << error;
  Config config;
  config.root = dir / "root";
  config.state = dir / "state";
  config.regions = {"/shop/"};
  ASSERT_TRUE(FinishConfig(&config, &error));
  Site site(config, &modules, engine.get(), &log);

  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, since the loop changes it while earlier threads run. Threads 1 and 3
    // ask for /page.html, 0 and 2 for /shop/page.html.
    threads.emplace_back([&, t] {
      HttpRequest request;
      request.method = "GET";
      request.target = t % 2 ? "/page.html" : "/shop/page.html";
      for (int i = 0; i < 200; ++i) {
        HttpResponse response = site.Handle(request);
        // Only the fixed text around the tag is compared, so what the module puts between A and B
        // is not checked.
        if (response.status != 200 || response.body.front() != 'A' || response.body.back() != 'B') {
          ++bad;
        }
      }
    });
  }
  // Preference changes in the other region while pages are served.
  PreferenceStore preferences(engine.get(), std::chrono::milliseconds(1));
  for (int i = 0; i < 50; ++i) {
    preferences.Save("/elsewhere/", "vokTestEcho", "no");
    preferences.Remove("/elsewhere/", "vokTestEcho");
  }
  // Joining comes before the counters are read, so both totals are final.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  // 4 threads times 200 requests make 800; the preference changes bypass the site and add nothing.
  EXPECT_EQ(site.stats().requests.load(), 800u);
  modules.UnloadAll(&log);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vokhost
