// Upkeep: the journal read by time and pruned when old, or kept for ever.
#include "db/engine_test_fixture.h"

namespace vokhost::db {
namespace {

// Drives the engine with a clock, now_ms_, that the tests move by hand, so the ages of journal
// entries are exact. The first test adds three ads 200 days apart, reads the journal through
// filters and a page, then prunes. The second reopens the engine with no day limit and expects its
// entries to be there after 1000 days.
TEST_F(EngineTest, TheJournalIsFilteredByTimeAndPrunedWhenOld) {
  constexpr int64_t kDay = 86'400'000;
  const int64_t start = now_ms_;
  std::unique_ptr<Module> module;
  for (const char* login : {"alice", "bob", "alice"}) {
    auto session = Begin(&module, "Ads", {"/p.html", login, "10.0.0.2"});
    AddAd(*module, "Sports", login);
    ASSERT_EQ(module->Close(), kVOKOk);
    now_ms_ += 200 * kDay;
  }
  // Each ad leaves four entries, one of them its Ad Name, hence 12 and 3. A time of 0 sets no
  // bound. from_ms is inclusive and to_ms exclusive: start + 1 drops the first ad, and the span up
  // to start + 200 days leaves out the second, written at just that moment.
  struct Case {
    std::string field;
    std::optional<std::string> login;
    int64_t from_ms, to_ms;
    size_t entries;
  } cases[] = {
      {"", std::nullopt, 0, 0, 12},
      {"Ad Name", std::nullopt, 0, 0, 3},
      {"Ad Name", "alice", 0, 0, 2},
      {"", "carol", 0, 0, 0},
      {"Ad Name", std::nullopt, start + 1, 0, 2},
      {"Ad Name", std::nullopt, start, start + 200 * kDay, 1},
  };
  for (const Case& c : cases) {
    JournalFilter filter;
    filter.field = c.field;
    filter.login = c.login;
    filter.from_ms = c.from_ms;
    filter.to_ms = c.to_ms;
    EXPECT_EQ(Journal(filter).size(), c.entries) << c.field << " " << c.login.value_or("*");
  }
  JournalFilter page;
  page.field = "Ad Name";
  page.newest_first = true;
  page.limit = 1;
  page.offset = 1;
  EXPECT_EQ(Journal(page),
            (std::vector<std::string>{"Ads 2 Ad Name: - > bob /p.html bob 10.0.0.2"}));

  engine_->PruneJournal();  // 600 days after the first entry, 400 after the second
  page.newest_first = false;
  page.limit = 0;
  EXPECT_EQ(Journal(page), (std::vector<std::string>{
                               "Ads 2 Ad Name: - > bob /p.html bob 10.0.0.2",
                               "Ads 3 Ad Name: - > alice /p.html alice 10.0.0.2",
                           }));
}

TEST_F(EngineTest, TheJournalIsKeptForEverWhenNoDaysAreSet) {
  engine_.reset();
  options_.journal_keep_days = 0;
  std::string error;
  engine_ = Engine::Open(options_, &error);
  ASSERT_TRUE(engine_) << error;
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  AddAd(*module, "Sports", "kept");
  ASSERT_EQ(module->Close(), kVOKOk);
  now_ms_ += int64_t{1000} * 86'400'000;
  engine_->PruneJournal();
  // The four entries of one ad, a third of the twelve that three ads leave above.
  EXPECT_EQ(Journal().size(), 4u);
}

}  // namespace
}  // namespace vokhost::db
