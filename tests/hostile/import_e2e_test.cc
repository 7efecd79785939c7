// An administration import of 200,000 banner ads into a running vokhost
// while a visitor asks for a page that displays (and counts) an ad: the
// pages must stay quick, and the import must stay all-or-nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/vokhost_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using vokhost::e2e::Fields;
using vokhost::e2e::HttpClient;
using vokhost::e2e::HttpResult;

constexpr int kRows = 200000;

// A CSV of `rows` eligible ads of `group`; with `broken`, its last line
// holds a value no number field takes.
void WriteAds(const std::filesystem::path& file, const std::string& group, int rows,
              bool broken = false) {
  std::ofstream out(file, std::ios::binary);
  out << "Group,Client,Ad Name,Active,Sales Method,Projected Hits,Projected Clicks,Start Date,"
         "End Date,HTML Code,Impressions,Click Thrus,Next,Next All\n";
  for (int i = 0; i < rows; ++i) {
    const bool last = i == rows - 1;
    out << group << ",Client " << i % 97 << ",Ad " << i << ",1,IMP,"
        << (broken && last ? "many" : "2000000000") << ",0,0,2488068,<b>" << group << " " << i
        << "</b>,0,0,0,0\n";
  }
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

class ImportBesideDisplays : public vokhost::e2e::VokhostTest {
 protected:
  bool Start(const std::string& config = "") {
    vokhost::e2e::ServerOptions options;
    options.users = {{"admin", "pw"}};
    options.config = config;
    options.site = MakeSite({{"show.html", "<vokBannerAd group=\"Shown\">"},
                             {"admin/ads.html", "<vokBannerAd mode=\"admin\">"}});
    return StartServer(options);
  }
  // Imports files/NAME through the administration page: the answer. With
  // the journal, 200,000 lines take 13 to 18 s here, longer on a loaded
  // machine.
  HttpResult Import(const std::string& name) {
    HttpClient admin(server().base_url());
    admin.SetLogin("admin", "pw");
    admin.SetTimeout(120);
    return admin.Post("/admin/ads.html",
                      {{"vokBannerAd_Action", "Import Now"}, {"vokBannerAd_ImportFilename", name}},
                      {{"Origin", server().base_url()}});
  }
  // Every ad, as an export of the administration page writes them.
  std::string Export() {
    HttpClient admin(server().base_url());
    admin.SetLogin("admin", "pw");
    admin.Post("/admin/ads.html",
               {{"vokBannerAd_Action", "Export Now"}, {"vokBannerAd_ExportFilename", "all.csv"}},
               {{"Origin", server().base_url()}});
    std::ifstream in(server().state_dir() / "files" / "all.csv", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// With the journal on (the default) and off: on, the import also writes one
// entry per field of every line (2.8 million here), which must not hold the
// displays up either.
class LargeImport : public ImportBesideDisplays, public ::testing::WithParamInterface<bool> {};

TEST_P(LargeImport, PagesStayQuickWhileALargeImportRuns) {
#if defined(__SANITIZE_ADDRESS__)
  // The import takes minutes there, and a sanitizer's timings say nothing of
  // the server's; AFailedImportLeavesNoRecord still stages under it.
  GTEST_SKIP() << "timings of a sanitizer build";
#endif
  const bool journal = GetParam();
  ASSERT_TRUE(Start(journal ? "" : "[journal]\nenabled = false\n"));
  const std::filesystem::path files = server().state_dir() / "files";
  WriteAds(files / "shown.csv", "Shown", 5);
  ASSERT_EQ(Import("shown.csv").status, 200);
  WriteAds(files / "large.csv", "Large", kRows);
  // A visitor asks for the page every 20 ms from `due` on; a page's time runs
  // from when it was due, so the pages a slow one held up count their wait
  // too. Returns when the next page is due.
  constexpr auto kEvery = std::chrono::milliseconds(20);
  auto display = [&](Clock::time_point due, std::vector<double>* times) {
    std::this_thread::sleep_until(due);
    HttpClient visitor(server().base_url());
    const HttpResult r = visitor.Get("/show.html");
    const Clock::time_point end = Clock::now();
    for (; due < end; due += kEvery) {
      times->push_back(std::chrono::duration<double, std::milli>(end - due).count());
    }
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_NE(r.body.find("<b>Shown "), std::string::npos) << r.body;
    return due;
  };
  std::vector<double> before;
  Clock::time_point due = Clock::now();
  while (before.size() < 50) due = display(due, &before);

  std::atomic<bool> done{false};
  Clock::time_point finished;
  HttpResult imported;
  const Clock::time_point start = Clock::now();
  std::thread importer([&] {
    imported = Import("large.csv");
    finished = Clock::now();
    done = true;
  });
  std::vector<double> during;
  for (due = start; !done || due < finished;) due = display(due, &during);
  importer.join();
  const double seconds = std::chrono::duration<double>(finished - start).count();
  ASSERT_EQ(imported.status, 200) << imported.body;
  ASSERT_GE(during.size(), 10u);
  const double p50 = Percentile(during, 0.5);
  std::printf(
      "journal %s: display p50 %.1f ms before; during a %d-row import (%.1f s): p50 %.1f ms, "
      "p99 %.1f ms over %zu pages\n",
      journal ? "on" : "off", Percentile(before, 0.5), kRows, seconds, p50,
      Percentile(during, 0.99), during.size());
  // The goal is a p50 under 50 ms (here 5-10 ms); the bound leaves room for
  // a loaded CI machine, and an import holding the writer (seconds) fails it.
  EXPECT_LT(p50, 100.0);
  const std::string all = Export();
  EXPECT_NE(all.find("Large,Client 1,Ad 1,"), std::string::npos);
  EXPECT_NE(all.find("Large,Client 82,Ad 199999,"), std::string::npos);
  if (!journal) return;
  // The last line's record (after the 5 shown ads) has one entry per field,
  // made by the administration page.
  const std::string last = vokhost::e2e::RunVokhost(
      {"journal", "--state", server().state_dir().string(), "--database", "__VOKDB__Banner_Ads__",
       "--record", std::to_string(5 + kRows), "--format", "csv"});
  size_t entries = 0;
  for (size_t at = last.find("/admin/ads.html"); at != std::string::npos;
       at = last.find("/admin/ads.html", at + 1))
    ++entries;
  EXPECT_EQ(entries, 14u) << last;
  EXPECT_NE(last.find("Ad 199999"), std::string::npos) << last;
}

INSTANTIATE_TEST_SUITE_P(Journal, LargeImport, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("On") : std::string("Off");
                         });

TEST_F(ImportBesideDisplays, AFailedImportLeavesNoRecord) {
  ASSERT_TRUE(Start());
  const std::filesystem::path files = server().state_dir() / "files";
  WriteAds(files / "broken.csv", "Broken", 5000, /*broken=*/true);
  HttpResult r = Import("broken.csv");
  EXPECT_NE(r.body.find("Line 5001 of the file"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("No record was added."), std::string::npos) << r.body;
  WriteAds(files / "shown.csv", "Shown", 2);
  ASSERT_EQ(Import("shown.csv").status, 200);
  const std::string found = Export();
  EXPECT_EQ(found.find("Broken"), std::string::npos) << found;
  EXPECT_NE(found.find("Shown"), std::string::npos) << found;
}

}  // namespace
