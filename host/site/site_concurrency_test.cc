// Many threads through one site at once: the page and path caches, the
// preference cache and the counters are shared by every request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/module_loader.h"
#include "site/site.h"
#include "util/host_log.h"

namespace vokhost {
namespace {

namespace fs = std::filesystem;

// Four threads send 200 GETs each through one shared Site with Handle, which answers on the
// calling thread, while the main thread writes preferences to the same engine. Failures are only
// counted in the threads and are checked after the join.
TEST(SiteConcurrencyTest, ParallelRequestsAndPreferenceChanges) {
  fs::path dir = fs::temp_directory_path() / ("vokhost_site_mt_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "root" / "shop");
  std::ofstream(dir / "root" / "page.html") << "A<vokTestEcho text=\"x\">B";
  std::ofstream(dir / "root" / "shop" / "page.html") << "A<vokTestEcho text=\"y\">B";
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

  // Atomic because all four request threads add to it.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      HttpRequest request;
      request.method = "GET";
      // Threads 1 and 3 ask for /page.html, 0 and 2 for /shop/page.html, so each page is requested
      // by two threads at once.
      request.target = t % 2 ? "/page.html" : "/shop/page.html";
      for (int i = 0; i < 200; ++i) {
        HttpResponse response = site.Handle(request);
        // A and B are the literal text around the tag, so this checks that the page came out
        // whole, whatever the tag itself printed.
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
  // The counters are final only once every request thread has ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  // 4 threads times 200 requests; the preference changes go straight to the store and do not pass
  // through the site.
  EXPECT_EQ(site.stats().requests.load(), 800u);
  modules.UnloadAll(&log);
  fs::remove_all(dir);
}

// A worker of the test's server: runs the continuations the site resumes
// requests with, as the HTTP server's workers do.
class Resumed {
 public:
  // The continuation keeps only pointers, so both this object and *request must live until Answer
  // has run it.
  std::function<void(RequestHandler::Next)> For(const HttpRequest* request) {
    return [this, request](RequestHandler::Next next) {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.emplace_back(request, std::move(next));
      changed_.notify_all();
    };
  }
  // Runs continuations until `answers` answers were given (false: not
  // within a few seconds); *bad counts those that were not the page.
  bool Answer(size_t answers, int* bad) {
    // One deadline for the whole call, not a fresh 20 seconds for each answer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock<std::mutex> lock(mutex_);
    for (size_t given = 0; given < answers; ++given) {
      // The predicate is tested before waiting, so continuations queued before Answer was called
      // are found without a new notification.
      if (!changed_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
      auto [request, next] = std::move(queue_.front());
      queue_.pop_front();
      // The continuation runs unlocked, because other threads may be queueing through For
      // meanwhile, and a resume on this thread would deadlock on mutex_.
      lock.unlock();
      HttpResponse response = next(*request);
      // The pages' own text is just A and B, so "db=" can only come from the tag's output.
      if (response.status != 200 || response.body.find("db=") == std::string::npos) ++*bad;
      lock.lock();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<const HttpRequest*, RequestHandler::Next>> queue_;
};

// Four threads start 64 pages that each change the store, and after each one also request a static
// file and a page without tags. Pages not answered by Start end up in the queue of `resumed`,
// which the main thread works off after the join.
TEST(SiteConcurrencyTest, RequestsParkedPastTheHeldAnswersStartAsTheyGoAndFilesNeverWait) {
  constexpr int kPages = 64;
  fs::path dir = fs::temp_directory_path() / ("vokhost_site_park_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "root");
  // Each page's first view adds a database: a change that waits for the flush.
  for (int i = 0; i < kPages; ++i) {
    std::ofstream(dir / "root" / ("p" + std::to_string(i) + ".html"))
        << "A<vokTestDb create=\"d" << i << "\">B";
  }
  std::ofstream(dir / "root" / "plain.html") << "no tags";
  std::ofstream(dir / "root" / "file.txt") << "text";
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
  config.threads = 2;
  // With a limit this low, the 64 changing pages soon exceed it, which the parked_requests check
  // at the end relies on.
  config.limits.held_answers = 1;
  ASSERT_TRUE(FinishConfig(&config, &error));
  Site site(config, &modules, engine.get(), &log);

  Resumed resumed;
  // Sized once and never resized, since the continuations hold pointers to its elements.
  std::vector<HttpRequest> pages(kPages);
  std::atomic<int> at_once{0}, files_waited{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      HttpRequest file, plain;
      file.method = plain.method = "GET";
      file.target = "/file.txt";
      plain.target = "/plain.html";
      // Thread 1 takes pages 1, 5, 9 up to 61; no two threads touch the same element, so the
      // vector needs no lock.
      for (int i = t; i < kPages; i += 4) {
        pages[i].method = "GET";
        pages[i].target = "/p" + std::to_string(i) + ".html";
        // An empty result means the answer comes later through the continuation.
        std::optional<HttpResponse> page = site.Start(pages[i], resumed.For(&pages[i]));
        if (page) ++at_once;
        // Whatever waits for the store, these are answered at once.
        for (const HttpRequest* other : {&file, &plain}) {
          std::optional<HttpResponse> answer = site.Start(*other, resumed.For(other));
          if (!answer || answer->status != 200) ++files_waited;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int bad = 0;
  // If 3 pages were answered at once, 61 continuations are still to be run.
  ASSERT_TRUE(resumed.Answer(kPages - at_once.load(), &bad));
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(files_waited.load(), 0);
  // Without this the test could pass with no request ever parked.
  EXPECT_GT(site.stats().parked_requests.load(), 0u);
  modules.UnloadAll(&log);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vokhost
