// The database engine under the banner-ad field list, driven through the
// database callback as the module drives it: indexed search, paging with
// MoveForward, reading a record's fourteen fields, an update, export and
// import, and search-and-walk at 1,000 to 100,000 records. With
// VOKHOST_PG_CONNECTION set (scripts/with-postgres) the same benchmarks run
// on PostgreSQL through ODBC, each record count in a schema of its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "db/engine.h"
#include "db/odbc_backend.h"
#include "support/banner_ad_layout.h"

namespace {

namespace fs = std::filesystem;
using vokhost::db::Engine;
using vokhost::db::Session;

VOKWord W(const void* p) { return reinterpret_cast<VOKWord>(p); }

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The connection text of every conversation: empty for the embedded store.
const std::string& ConnectionText() {
  static const std::string text =
      Env("VOKHOST_PG_CONNECTION").empty()
          ? std::string()
          : "pg," + Env("VOKHOST_PG_USER") + "," + Env("VOKHOST_PG_PASSWORD");
  return text;
}

// One request's conversation, with the cells the module would pass.
class Conversation {
 public:
  explicit Conversation(Engine& engine) : session_(engine.NewSession()) {}
  ~Conversation() { session_->Rollback(); }

  VOKCode Call(VOKCode selector, VOKWord a2 = 0, VOKWord a3 = 0, VOKWord a4 = 0, VOKWord a5 = 0,
               VOKWord a6 = 0) {
    uint32_t handle = handle_;
    return session_->Call(selector, W(&handle), a2, a3, a4, a5, a6);
  }
  void Begin(const std::string& name, uint32_t mode = kVOKOpenRecords) {
    const std::string& text = ConnectionText();
    uint32_t text_count = static_cast<uint32_t>(text.size() + 1);
    session_->Call(kVOKDbOpenConnection, 0, text.empty() ? 0 : W(text.c_str()), W(&text_count), 0,
                   0, 0);
    uint32_t count = static_cast<uint32_t>(name.size() + 1), empty = 1;
    session_->Call(kVOKDbOpenDatabase, W(&handle_), W(name.c_str()), W(&count), W(""), W(&empty),
                   W(&mode));
  }
  // Ends the request as the host does after a tag that succeeded.
  VOKCode End() {
    Call(kVOKDbCloseDatabase);
    VOKCode code = session_->Call(kVOKDbCloseConnection, 0, 0, 0, 0, 0, 0);
    session_->Commit();
    return session_->CommitFailed() ? VOKCode{kVOKHostStorageError} : code;
  }
  VOKCode Search(const std::string& criteria) {
    uint32_t count = static_cast<uint32_t>(criteria.size() + 1);
    return Call(kVOKDbExecuteSearch, W(criteria.c_str()), W(&count));
  }
  int32_t GetInt(const char* field) {
    uint32_t count = static_cast<uint32_t>(std::strlen(field) + 1), size = 4,
             type = kVOKValueSigned;
    int32_t value = 0;
    Call(kVOKDbGetFieldValue, W(field), W(&count), W(&value), W(&size), W(&type));
    return value;
  }
  std::string GetText(const char* field) {
    uint32_t count = static_cast<uint32_t>(std::strlen(field) + 1), type = kVOKValueText;
    char buffer[64];
    uint32_t cell = sizeof buffer;
    VOKCode code = Call(kVOKDbGetFieldValue, W(field), W(&count), W(buffer), W(&cell), W(&type));
    if (code == kVOKBufferTooSmall) {
      std::string grown(cell, '\0');
      code = Call(kVOKDbGetFieldValue, W(field), W(&count), W(grown.data()), W(&cell), W(&type));
      return code == kVOKOk ? grown.substr(0, cell) : std::string();
    }
    return code == kVOKOk ? std::string(buffer, cell) : std::string();
  }
  void SetInt(const char* field, int32_t value) {
    uint32_t count = static_cast<uint32_t>(std::strlen(field) + 1), size = 4,
             type = kVOKValueSigned;
    Call(kVOKDbSetFieldValue, W(field), W(&count), W(&value), W(&size), W(&type));
  }
  void SetText(const char* field, const std::string& text) {
    uint32_t count = static_cast<uint32_t>(std::strlen(field) + 1);
    uint32_t size = static_cast<uint32_t>(text.size() + 1), type = kVOKValueText;
    Call(kVOKDbSetFieldValue, W(field), W(&count), W(text.c_str()), W(&size), W(&type));
  }
  uint32_t Number(VOKCode selector) {
    uint32_t cell = 0;
    Call(selector, 0, 0, 0, 0, W(&cell));
    return cell;
  }

 private:
  std::unique_ptr<Session> session_;
  uint32_t handle_ = 0;
};

// An engine on a store file holding `records` banner ads in ten groups.
struct Fixture {
  fs::path folder;
  std::unique_ptr<Engine> engine;
};

Fixture& Prepared(int records) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  auto& slot = fixtures[records];
  if (slot) return *slot;
  slot = std::make_unique<Fixture>();
  slot->folder = fs::temp_directory_path() / ("vokhost-engine-bench-" + std::to_string(::getpid()) +
                                              "-" + std::to_string(records));
  fs::remove_all(slot->folder);
  fs::create_directories(slot->folder / "files");
  vokhost::db::EngineOptions options;
  options.database_file = (slot->folder / "store.db").string();
  options.files_folder = slot->folder / "files";
  if (!ConnectionText().empty()) {
    const std::string schema = "bench_" + std::to_string(records);
    std::string error;
    auto db = vokhost::db::OpenOdbc(
        {Env("VOKHOST_PG_CONNECTION"), Env("VOKHOST_PG_USER"), Env("VOKHOST_PG_PASSWORD")}, &error);
    if (db) {
      db->Run("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
      db->Run("CREATE SCHEMA " + schema);
      db->Commit();
    }
    options.data_sources.push_back(
        {"pg", vokhost::db::DataSource::Kind::kOdbc,
         Env("VOKHOST_PG_CONNECTION") + ";ConnSettings=SET search_path TO " + schema});
  }
  std::string error;
  slot->engine = Engine::Open(options, &error);
  {
    Conversation c(*slot->engine);
    c.Begin("__VOKDB__Banner_Ads__", kVOKOpenDefineFields);
    for (auto [name, word] : vok_test::kBannerAdLayout) {
      std::string copy = name;
      uint32_t count = static_cast<uint32_t>(copy.size() + 1);
      c.Call(kVOKDbAddField, W(copy.data()), W(&count), 0, 0, W(&word));
    }
    c.End();
  }
  // A thousand records to a transaction: on PostgreSQL each one adds a
  // version of the database's identifier counter row, which the later
  // statements of the same transaction walk past.
  const std::string html =
      "<a href=\"http://example.com/ad\"><img src=\"/ads/banner.gif\" width=\"468\"></a>";
  for (int first = 0; first < records; first += 1000) {
    Conversation c(*slot->engine);
    c.Begin("__VOKDB__Banner_Ads__");
    for (int i = first; i < std::min(records, first + 1000); ++i) {
      c.Call(kVOKDbCreateRecord);
      c.SetText("Group", "Group " + std::to_string(i % 10));
      c.SetText("Client", "Client " + std::to_string(i % 97));
      c.SetText("Ad Name", "Ad " + std::to_string(i));
      c.SetInt("Active", 1);
      c.SetText("Sales Method", "IMP");
      c.SetInt("Projected Hits", 1000000);
      c.SetInt("Start Date", 2459000);
      c.SetInt("End Date", 2469000);
      c.SetText("HTML Code", html);
      c.SetInt("Impressions", i);
      c.Call(kVOKDbAddRecord);
    }
    c.End();
  }
  // Open it again, as a restarted host would, with the planner's statistics.
  slot->engine.reset();
  slot->engine = Engine::Open(options, &error);
  return *slot;
}

const char* kBanner = "__VOKDB__Banner_Ads__";

// Search on the indexed Group field (a tenth of the records match).
void BM_IndexedSearch(benchmark::State& state) {
  Fixture& f = Prepared(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Conversation c(*f.engine);
    c.Begin(kBanner);
    benchmark::DoNotOptimize(c.Search("Group='Group 3' AND Active='1'"));
    benchmark::DoNotOptimize(c.Number(kVOKDbSearchCount));
    c.End();
  }
}
BENCHMARK(BM_IndexedSearch)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Search every record and walk the selection reading one field: the cost per
// record should not grow with the number of records.
void BM_SearchAndWalk(benchmark::State& state) {
  int records = static_cast<int>(state.range(0));
  Fixture& f = Prepared(records);
  for (auto _ : state) {
    Conversation c(*f.engine);
    c.Begin(kBanner);
    c.Search("Active='1'");
    int64_t sum = 0;
    if (c.Call(kVOKDbMoveFirst) == kVOKOk) {
      do {
        sum += c.GetInt("Impressions");
      } while (c.Call(kVOKDbMoveNext) == kVOKOk);
    }
    benchmark::DoNotOptimize(sum);
    c.End();
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_SearchAndWalk)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The administration list's 1,000th page of 25: search ordered by Ad Name,
// MoveForward past 999 pages, read the page's 25 names.
void BM_MoveForwardToPage1000(benchmark::State& state) {
  Fixture& f = Prepared(100000);
  for (auto _ : state) {
    Conversation c(*f.engine);
    c.Begin(kBanner);
    c.Search("ORDER BY Ad Name");
    c.Call(kVOKDbMoveFirst);
    uint32_t skip = 999 * 25;
    c.Call(kVOKDbMoveForward, 0, 0, 0, 0, W(&skip));
    for (int i = 0; i < 25; ++i) {
      benchmark::DoNotOptimize(c.GetText("Ad Name"));
      c.Call(kVOKDbMoveNext);
    }
    c.End();
  }
}
BENCHMARK(BM_MoveForwardToPage1000)->Unit(benchmark::kMillisecond);

// Reading all fourteen fields of one record found by its identifier.
void BM_Read14Fields(benchmark::State& state) {
  Fixture& f = Prepared(100000);
  Conversation c(*f.engine);
  c.Begin(kBanner);
  c.Search("VOKIDFIELD='50000'");
  c.Call(kVOKDbMoveFirst);
  for (auto _ : state) {
    for (auto [name, word] : vok_test::kBannerAdLayout) {
      uint32_t code = VOK_FIELD_TYPE_CODE(word);
      if (code == kVOKFieldTypeText || code == kVOKFieldTypeLongText) {
        benchmark::DoNotOptimize(c.GetText(name));
      } else {
        benchmark::DoNotOptimize(c.GetInt(name));
      }
    }
    // A fresh read each time, as after a move.
    c.Call(kVOKDbMoveFirst);
  }
  c.End();
}
BENCHMARK(BM_Read14Fields)->Unit(benchmark::kMicrosecond);

// One display-like request: find an ad, count its impression, commit.
void BM_UpdateRequest(benchmark::State& state) {
  Fixture& f = Prepared(100000);
  for (auto _ : state) {
    Conversation c(*f.engine);
    c.Begin(kBanner);
    c.Search("VOKIDFIELD='777'");
    c.Call(kVOKDbMoveFirst);
    c.SetInt("Impressions", c.GetInt("Impressions") + 1);
    c.Call(kVOKDbUpdateRecord);
    c.End();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateRequest)->Unit(benchmark::kMicrosecond);
// The same from several threads at once: requests queue for the store's
// write lock, so the rate stays that of one writer.
BENCHMARK(BM_UpdateRequest)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Export every record with every field.
void BM_ExportAll(benchmark::State& state) {
  Fixture& f = Prepared(100000);
  std::string list;
  for (auto [name, word] : vok_test::kBannerAdLayout) {
    if (!list.empty()) list += ',';
    list += name;
  }
  for (auto _ : state) {
    Conversation c(*f.engine);
    c.Begin(kBanner);
    std::string path = "all.csv";
    uint32_t path_count = static_cast<uint32_t>(path.size() + 1);
    uint32_t list_count = static_cast<uint32_t>(list.size() + 1), written = 0;
    benchmark::DoNotOptimize(c.Call(kVOKDbExportRecords, W(path.data()), W(&path_count),
                                    W(list.data()), W(&list_count), W(&written)));
    c.End();
    state.counters["records"] = written;
  }
}
BENCHMARK(BM_ExportAll)->Unit(benchmark::kMillisecond)->Iterations(3);

// Import that file into a database of the same fields (rolled back after).
void BM_ImportAll(benchmark::State& state) {
  Fixture& f = Prepared(100000);
  for (auto _ : state) {
    Conversation c(*f.engine);
    c.Begin("Import target", kVOKOpenDefineFields);
    for (auto [name, word] : vok_test::kBannerAdLayout) {
      std::string copy = name;
      uint32_t count = static_cast<uint32_t>(copy.size() + 1);
      c.Call(kVOKDbAddField, W(copy.data()), W(&count), 0, 0, W(&word));
    }
    std::string path = "all.csv";
    uint32_t path_count = static_cast<uint32_t>(path.size() + 1), added = 0;
    benchmark::DoNotOptimize(
        c.Call(kVOKDbImportRecords, W(path.data()), W(&path_count), 0, 0, W(&added)));
    state.counters["records"] = added;
  }
}
BENCHMARK(BM_ImportAll)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
