// Cost of the banner-ad display with 10, 100 and 1,000 eligible ads in the
// group (random and sequential rotation), and of one click-through, against
// the host's database engine on an in-memory store.
#include <benchmark/benchmark.h>

#include <string>

#include "core/host_bridge.h"
#include "core/vocabulary.h"
#include "db/database.h"
#include "foundation/vok_string.h"
#include "support/test_host.h"
#include "support/test_host_engine.h"
#include "tags/bannerad/bannerad.h"
#include "tags/bannerad/bannerad_internal.h"

namespace {

namespace names = vocabulary::banner_ad_db;

constexpr std::int32_t kFarFuture = 2488068;  // 31 December 2099

// A test host on an in-memory store holding count eligible ads of group "G".
struct AdStore {
  // Fills the store the way a module would, through the bridge calls. The connection and database
  // are opened first, the fields are created before any record uses them, and both are closed
  // again so that each measured request opens its own.
  explicit AdStore(int count) {
    host.tag_name = "vokBannerAd";
    VOKContext* c = host.context();
    VOKDatabaseHandle h = 0;
    OpenDatabaseConnection(c, "", "", "");
    OpenDatabase(c, &h, names::kDatabaseName, kVOKOpenRecords);
    CreateBannerAdFields(c, &h);
    for (int i = 0; i < count; ++i) {
      // Each ad is one create, set, add sequence: the setters fill the record begun here, and
      // AddRecord stores it.
      CreateRecord(c, &h);
      SetFieldText(c, &h, names::kGroupField, "G");
      SetFieldText(c, &h, names::kAdNameField, ("Ad " + std::to_string(i)).c_str());
      SetFieldBool(c, &h, names::kActiveField, true);
      SetFieldText(c, &h, names::kSalesMethodField, "IMP");
      // Two billion still fits a signed 32-bit integer (limit 2,147,483,647) and is far more than
      // the displays a run makes, so the projection is not used up midway.
      SetFieldInteger(c, &h, names::kProjectedHitsField, 2000000000);
      SetFieldInteger(c, &h, names::kStartDateField, 0);
      SetFieldInteger(c, &h, names::kEndDateField, kFarFuture);
      SetFieldText(c, &h, names::kHtmlCodeField,
                   ("<a href=\"http://shop.example/item/" + std::to_string(i) +
                    "\"><img src=\"/ads/" + std::to_string(i) + ".png\"></a>")
                       .c_str());
      AddRecord(c, &h);
    }
    CloseDatabase(c, &h);
    CloseDatabaseConnection(c);
    database.NextRequest();
  }

  // The host must be declared before database, which is constructed from it; members are also
  // destroyed in reverse order, so the host outlives the engine.
  vok_test::TestHost host;
  vok_test::EngineDatabase database{host};
};

// Builds the store outside the timed loop, then runs the whole tag once per iteration. The group
// parameter matches the one stored, so all count ads are candidates.
void Display(benchmark::State& state, const char* rotation) {
  const int count = static_cast<int>(state.range(0));
  AdStore store(count);
  store.host.tag_parameters = {{"group", "G"}, {"rotation", rotation}};
  for (auto _ : state) {
    VOKString page;
    benchmark::DoNotOptimize(ProcessBannerAdTag(store.host.Request(kVOKRequestTag), page));
    // Drops what the host recorded and ends the request, so state does not pile up across
    // iterations. Both calls are inside the timed loop and count towards the result.
    store.host.ClearRecord();
    store.database.NextRequest();
  }
  // Items are ads considered, so the rate's inverse is the cost per ad.
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_DisplayRandom(benchmark::State& state) { Display(state, "random"); }
void BM_DisplaySequential(benchmark::State& state) { Display(state, "sequential"); }
BENCHMARK(BM_DisplayRandom)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplaySequential)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ClickThrough(benchmark::State& state) {
  AdStore store(1);
  // The url repeats the link stored for ad 0, the only ad in this store.
  store.host.arguments = {{"id", "1"}, {"url", "http://shop.example/item/0"}};
  for (auto _ : state) {
    VOKString answer;
    benchmark::DoNotOptimize(ProcessBannerAdAction(store.host.Request(kVOKRequestAction), answer));
    store.host.ClearRecord();
    store.database.NextRequest();
  }
}
BENCHMARK(BM_ClickThrough)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
