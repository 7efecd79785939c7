// Requests per second of a page with one banner ad served by a running
// vokhost, with 10, 100 and 1,000 eligible ads in the group, and of a
// click-through request; one client on loopback, keep-alive.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "e2e/bannerad_import.h"
#include "e2e/vokhost_fixture.h"

namespace {

using vokhost::e2e::HttpClient;

// A vokhost in a temporary folder serving a one-tag page over count ads.
class AdServer {
 public:
  // A failure is kept in error_ rather than thrown. If the server does not start, client_ stays
  // null, so callers must check error() before using client().
  explicit AdServer(int count) {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char work[] = "/tmp/bannerad-bench-XXXXXX";
    work_ = mkdtemp(work);
    std::filesystem::create_directories(work_ / "site");
    // The temporary stream closes at the end of this statement, so the page is on disk before the
    // server starts.
    std::ofstream(work_ / "site" / "ads.html") << "<p><vokBannerAd group=\"G\"></p>";
    vokhost::e2e::ServerOptions options;
    options.site = work_ / "site";
    std::string error;
    if (!server_.Start(options, work_, &error)) {
      error_ = error;
      return;
    }
    client_ = std::make_unique<HttpClient>(server_.base_url());
    client_->Get("/ads.html");
    std::string csv = vokhost::e2e::kBannerAdCsvHeader;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      // Inside a quoted CSV field a doubled quote stands for one, so the image source of ad 0 is
      // read back as "/ads/0.png" with single quotes around it.
      csv += "G,Client,Ad " + n +
             ",1,IMP,2000000000,0,0,2488068,\"<a href=\"\"http://shop.example/" + n +
             "\"\"><img src=\"\"/ads/" + n + ".png\"\"></a>\",0,0,0,0\n";
    }
    // A partial import is an error too: us_per_ad divides by count, so a short group would give a
    // wrong cost.
    if (vokhost::e2e::ImportBannerAds(server_.state_dir(), csv, &error) !=
        static_cast<std::uint32_t>(count)) {
      error_ = "import: " + error;
    }
  }
  ~AdServer() {
    // The client goes first so its kept-alive connection is closed before the server stops; the
    // folder goes last because the server works in it.
    client_.reset();
    server_.Stop();
    std::filesystem::remove_all(work_);
  }

  const std::string& error() const { return error_; }
  HttpClient& client() { return *client_; }

 private:
  std::filesystem::path work_;
  vokhost::e2e::VokhostServer server_;
  std::unique_ptr<HttpClient> client_;
  std::string error_;
};

void BM_PageWithAd(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  // The library may call this function several times while it settles the iteration count, and
  // each call starts and fills a new server outside the timed loop.
  AdServer server(count);
  if (!server.error().empty()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  for (auto _ : state) {
    if (server.client().Get("/ads.html").status != 200) state.SkipWithError("page failed");
  }
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The inverted rate is seconds per ad: 1,000 requests over 10 ads in 2 seconds give 5,000 ads a
  // second, hence 0.0002.
  state.counters["us_per_ad"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * count,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
// Wall time is needed because the work happens in the server's process while this thread waits.
BENCHMARK(BM_PageWithAd)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_ClickThrough(benchmark::State& state) {
  AdServer server(10);
  if (!server.error().empty()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  std::smatch link;
  const std::string page = server.client().Get("/ads.html").body;
  // The link is taken from a served page, so the request carries what the tag itself wrote. The
  // group stops at the closing quote.
  if (!std::regex_search(page, link, std::regex("href=\"(BannerAd\\.vokmodule\\?[^\"]*)\""))) {
    state.SkipWithError("no link");
    return;
  }
  // The link is relative and the page sits at the root, so a leading slash makes it a request
  // path.
  const std::string path = std::string("/").append(link[1].str());
  for (auto _ : state) {
    // Success is the redirect itself, so the client must report the 302, not follow it.
    if (server.client().Get(path).status != 302) state.SkipWithError("click failed");
  }
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClickThrough)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
