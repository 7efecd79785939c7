// The transaction: commit and roll-back, the journal written with it, requests
// not counted, escalation, the group commit, and requests run again.
#include "db/engine_test_fixture.h"
#include "db/postgres_backend.h"

namespace vokhost::db {
namespace {

TEST_F(EngineTest, TransactionsCommitAtCloseAndRollBackAtTheEndOfARequest) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  AddAd(*module, "Sports", "kept");
  ASSERT_EQ(module->Close(), kVOKOk);
  session->Rollback();  // nothing is left to roll back

  session = Begin(&module);
  AddAd(*module, "Sports", "lost");
  session->Commit();  // the module never closed the connection
  EXPECT_FALSE(session->CommitFailed());

  auto other = Begin(&module);
  EXPECT_EQ(module->Walk("Ad Name"), (std::vector<std::string>{"kept"}));
  other.reset();  // a session dropped with its connection open rolls back too
  session = Begin(&module);
  EXPECT_EQ(module->Number(kVOKDbRecordCount), 1u);
}

// Closing the connection does not commit: the host commits when the
// request succeeded and rolls back otherwise, whatever the module closed.
TEST_F(EngineTest, ARequestsChangesAreKeptOnlyWhenTheHostCommits) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  AddAd(*module, "Sports", "rolled back");
  ASSERT_EQ(module->Call(kVOKDbCloseConnection), kVOKOk);
  uint32_t count = 0;  // closed: no more calls
  EXPECT_EQ(module->OnHandle(kVOKDbRecordCount, 0, 0, 0, 0, W(&count)), kVOKHostNoConnection);
  session->Rollback();

  session = Begin(&module);
  AddAd(*module, "Sports", "thrown away");
  ASSERT_EQ(module->Call(kVOKDbCloseConnection), kVOKOk);
  session.reset();  // as when the call threw: the session goes without a commit

  session = Begin(&module);
  AddAd(*module, "Sports", "first");
  ASSERT_EQ(module->Call(kVOKDbCloseConnection), kVOKOk);
  // Reopened within the request, the same store goes on with the same
  // transaction; another store is refused.
  ASSERT_EQ(module->Connect(), kVOKOk);
  ASSERT_EQ(module->Open("Ads", kVOKOpenRecords), kVOKOk);
  AddAd(*module, "Sports", "second");
  ASSERT_EQ(module->Call(kVOKDbCloseConnection), kVOKOk);
  EXPECT_EQ(module->Connect("Ads,user,secret"), kVOKHostRefused);
  session->Commit();
  EXPECT_FALSE(session->CommitFailed());

  session = Begin(&module);
  EXPECT_EQ(module->Walk("Ad Name"), (std::vector<std::string>{"first", "second"}));
}

TEST_F(EngineTest, TheJournalHoldsEachCommittedChangeOfAField) {
  const RequestInfo alice{"/add.html", "alice", "10.0.0.1"}, bob{"/edit.html", "", "::1"};
  std::unique_ptr<Module> module;
  auto session = Begin(&module, "Ads", alice);
  AddAd(*module, "Sports", "one");
  ASSERT_EQ(module->Close(), kVOKOk);
  session = Begin(&module, "Ads", bob);
  ASSERT_EQ(module->MoveTo(1), kVOKOk);
  ASSERT_EQ(module->SetSigned("Impressions", 5), kVOKOk);
  ASSERT_EQ(module->SetText("Group", "Sports"), kVOKOk);  // unchanged: no entry
  ASSERT_EQ(module->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  ASSERT_EQ(module->Close(), kVOKOk);
  session = Begin(&module, "Ads", bob);  // rolled back: no entry
  ASSERT_EQ(module->MoveTo(1), kVOKOk);
  ASSERT_EQ(module->SetSigned("Impressions", 6), kVOKOk);
  ASSERT_EQ(module->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  session->Rollback();
  EXPECT_EQ(Journal(), (std::vector<std::string>{
                           "Ads 1 Group: - > Sports /add.html alice 10.0.0.1",
                           "Ads 1 Ad Name: - > one /add.html alice 10.0.0.1",
                           "Ads 1 Active: - > 1 /add.html alice 10.0.0.1",
                           "Ads 1 Impressions: - > 0 /add.html alice 10.0.0.1",
                           "Ads 1 Impressions: 0 > 5 /edit.html  ::1",
                       }));

  // A failed import leaves no entry; a deletion lists every field's last value.
  std::ofstream(root_ / "files" / "bad.csv") << "Ad Name,Impressions\nx,1\ny,many\n";
  std::ofstream(root_ / "files" / "good.csv") << "Ad Name,Impressions\nz,7\n";
  session = Begin(&module, "Ads", bob);
  uint32_t added = 0;
  EXPECT_NE(module->Import("bad.csv", &added), kVOKOk);
  EXPECT_EQ(module->Import("good.csv", &added), kVOKOk);
  EXPECT_EQ(module->Erase(1), kVOKOk);
  ASSERT_EQ(module->Close(), kVOKOk);
  JournalFilter later;
  later.records = {1, 2};
  later.login = "";
  EXPECT_EQ(Journal(later).size(), 1 + 2 + std::size(vok_test::kBannerAdLayout));
  later.field = "Impressions";
  EXPECT_EQ(Journal(later), (std::vector<std::string>{
                                "Ads 1 Impressions: 0 > 5 /edit.html  ::1",
                                "Ads 2 Impressions: - > 7 /edit.html  ::1",
                                "Ads 1 Impressions: 5 > - /edit.html  ::1",
                            }));
}

TEST_F(EngineTest, ARequestNotCountedKeepsItsChangesInTheJournalOnly) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module, "Ads", {"/ads.html", "", "10.0.0.3"});
  AddAd(*module, "Sports", "one", 4);
  ASSERT_EQ(module->Close(), kVOKOk);
  session = Begin(&module, "Ads", {"/BannerAd.vokmodule", "", "10.0.0.3"});
  ASSERT_EQ(module->MoveTo(1), kVOKOk);
  ASSERT_EQ(module->SetSigned("Impressions", 5), kVOKOk);
  ASSERT_EQ(module->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  ASSERT_EQ(module->Call(kVOKDbCloseConnection), kVOKOk);  // the request succeeded
  session->NotCounted("repeated click within 30 s");
  session = Begin(&module, "Ads");  // a request that never closed its connection leaves nothing
  ASSERT_EQ(module->MoveTo(1), kVOKOk);
  ASSERT_EQ(module->SetSigned("Impressions", 6), kVOKOk);
  ASSERT_EQ(module->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  session->NotCounted("prefetch");

  session = Begin(&module);
  ASSERT_EQ(module->MoveTo(1), kVOKOk);
  EXPECT_EQ(module->GetSigned("Impressions"), 4);
  session->Rollback();
  JournalFilter filter;
  filter.field = "Impressions";
  EXPECT_EQ(Journal(filter), (std::vector<std::string>{
                                 "Ads 1 Impressions: - > 4 /ads.html  10.0.0.3",
                                 "Ads 1 Impressions: 4 > 5 /BannerAd.vokmodule  10.0.0.3 "
                                 "(repeated click within 30 s)",
                             }));
}

TEST_F(EngineTest, TheJournalSkipsTheDatabasesSetAside) {
  engine_.reset();
  options_.journal_skip = {"Ads"};
  std::string error;
  engine_ = Engine::Open(options_, &error);
  ASSERT_TRUE(engine_) << error;
  for (const char* name : {"Ads", "Bank"}) {
    std::unique_ptr<Module> module;
    auto session = Begin(&module, name);
    AddAd(*module, "Sports", name);
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  JournalFilter filter;
  filter.field = "Ad Name";
  EXPECT_EQ(Journal(filter), (std::vector<std::string>{"Bank 1 Ad Name: - > Bank   "}));
}

TEST_F(EngineTest, ConcurrentCountersLoseNoUpdate) {
  ASSERT_NO_FATAL_FAILURE(AddAds({{"Sports", "counter"}}));
  constexpr int kThreads = 32, kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Run as the host runs them: a first attempt that lost to another's
    // update runs again, locked.
    threads.emplace_back([this] {
      for (int i = 0; i < kRounds; ++i)
        RunRequest([](Module& m) { return CountOne(m, "counter"); });
    });
  }
  for (auto& thread : threads) thread.join();
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  ASSERT_EQ(module->Search("Ad Name='counter'"), kVOKOk);
  EXPECT_EQ(module->GetSigned("Impressions"), kThreads * kRounds);
}

// A commit handed on (as the host does for an answer it holds back) ends on
// the committer's thread, not the caller's: one of two updates from the same
// snapshot is kept, the other asks for its request to run again, and a
// later snapshot sees the kept one once its end has been told.
TEST_F(SnapshotTest, AHandedOnCommitEndsOnTheCommitterOnceDurable) {
  ASSERT_NO_FATAL_FAILURE(AddAds({{"Sports", "a", 5}}));
  std::unique_ptr<Module> first, second;
  std::unique_ptr<Session> sessions[] = {Begin(&first), Begin(&second)};
  for (Module* m : {first.get(), second.get()}) {
    ASSERT_EQ(m->Search("Ad Name='a'"), kVOKOk);
    ASSERT_EQ(m->SetSigned("Impressions", 6), kVOKOk);
    ASSERT_EQ(m->OnHandle(kVOKDbUpdateRecord), kVOKOk);
    ASSERT_EQ(m->Call(kVOKDbCloseConnection), kVOKOk);
  }
  std::promise<std::thread::id> ended[2];
  for (int i = 0; i < 2; ++i) {
    sessions[i]->CommitThen([&ended, i] { ended[i].set_value(std::this_thread::get_id()); });
  }
  for (std::promise<std::thread::id>& end : ended) {
    EXPECT_NE(end.get_future().get(), std::this_thread::get_id());
  }
  EXPECT_NE(sessions[0]->ShouldRetry(), sessions[1]->ShouldRetry());
  EXPECT_EQ(Impressions("a"), 6);
}

TEST_F(SnapshotTest, AWriteThatCannotBeBufferedNeedsTheLatestSnapshot) {
  ASSERT_NO_FATAL_FAILURE(AddAds({{"Sports", "a"}}));
  // On the latest snapshot: an update, an added record, and a search that
  // sees the update, in one attempt.
  EXPECT_EQ(RunRequest([&](Module& m) {
              if (!CountOne(m, "a")) return false;
              m.OnHandle(kVOKDbCreateRecord);
              m.SetText("Ad Name", "b");
              if (m.OnHandle(kVOKDbAddRecord) != kVOKOk) return false;
              return m.Search("Ad Name='a'") == kVOKOk && m.GetSigned("Impressions") == 1;
            }),
            0);
  // After another session's commit the request runs again and the first
  // attempt keeps nothing.
  int runs = 0;
  EXPECT_EQ(RunRequest([&](Module& m) {
              if (!CountOne(m, "a")) return false;
              if (runs++ == 0) RunRequest([&](Module& other) { return CountOne(other, "b"); });
              m.OnHandle(kVOKDbCreateRecord);
              m.SetText("Ad Name", "c");
              return m.OnHandle(kVOKDbAddRecord) == kVOKOk;
            }),
            1);
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  EXPECT_EQ(module->Walk("Ad Name"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Impressions("a"), 2);
  EXPECT_EQ(Impressions("b"), 1);
}

TEST_F(SnapshotTest, AnUpdateOfAUniqueFieldAnswersVUnq) {
  RunRequest([&](Module& m) {
    if (m.Open("Credit", kVOKOpenDefineFields) != kVOKOk) return false;
    m.AddField("Username", 0x06060019);
    m.AddField("Balance", 0x00020000);
    for (const char* user : {"ann", "bob"}) {
      m.OnHandle(kVOKDbCreateRecord);
      m.SetText("Username", user);
      if (m.OnHandle(kVOKDbAddRecord) != kVOKOk) return false;
    }
    return true;
  });
  VOKCode clash = kVOKOk;
  RunRequest([&](Module& m) {
    if (m.Open("Credit", kVOKOpenRecords) != kVOKOk || m.Search("Username='bob'") != kVOKOk)
      return false;
    m.SetSigned("Balance", 10);
    if (m.OnHandle(kVOKDbUpdateRecord) != kVOKOk) return false;
    m.SetText("Username", "ann");
    clash = m.OnHandle(kVOKDbUpdateRecord);
    return clash != kVOKHostBusy;
  });
  EXPECT_EQ(clash, kVOKNotUnique);
  std::unique_ptr<Module> m;
  auto session = Begin(&m, "Credit");
  EXPECT_EQ(m->Walk("Username"), (std::vector<std::string>{"ann", "bob"}));
  ASSERT_EQ(m->Search("Username='bob'"), kVOKOk);
  EXPECT_EQ(m->GetSigned("Balance"), 10);
}

TEST_F(SnapshotTest, ReadsGoOnWhileALockedSessionHoldsTheLock) {
  ASSERT_NO_FATAL_FAILURE(AddAds({{"Sports", "a", 3}}));
  auto locked = engine_->NewSession({}, "", kFirstLockedAttempt);
  Module holder(*locked);
  ASSERT_EQ(holder.Connect(), kVOKOk);
  std::unique_ptr<Module> reader;
  auto session = Begin(&reader);
  ASSERT_EQ(reader->Search("Ad Name='a'"), kVOKOk);
  EXPECT_EQ(reader->GetSigned("Impressions"), 3);
  EXPECT_EQ(reader->Close(), kVOKOk);
  EXPECT_FALSE(session->ShouldRetry());
  ASSERT_EQ(holder.Close(), kVOKOk);
}

TEST_F(SnapshotTest, ConcurrentCountersLoseNoUpdateAndEveryRequestFinishes) {
  {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    for (const char* name : {"a", "b", "c", "d"}) AddAd(*module, "Sports", name);
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  constexpr int kThreads = 32, kRounds = 50;
  std::atomic<int> reruns{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string name(1, static_cast<char>('a' + (t + i) % 4));
        reruns += RunRequest([&](Module& m) { return CountOne(m, name); });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int32_t total = 0;
  for (const char* name : {"a", "b", "c", "d"}) total += Impressions(name);
  EXPECT_EQ(total, kThreads * kRounds);
  std::printf("%d requests ran %d times again\n", kThreads * kRounds, reruns.load());
}

TEST_F(EngineTest, AWriterWaitingTooLongIsToldToRetry) {
  if (kOnPostgres) GTEST_SKIP() << "the embedded store's write lock";
  EngineOptions options;
  options.database_file = ":memory:";
  options.busy_timeout_ms = 20;
  std::string error;
  auto engine = Engine::Open(options, &error);
  ASSERT_TRUE(engine) << error;
  auto first = engine->NewSession(), second = engine->NewSession();
  Module a(*first), b(*second);
  ASSERT_EQ(a.Connect(), kVOKOk);
  EXPECT_EQ(b.Connect(), kVOKHostBusy);
  EXPECT_TRUE(second->ShouldRetry());
  EXPECT_FALSE(engine->SavePreference("/", "k", "v"));
  ASSERT_EQ(a.Close(), kVOKOk);
  auto third = engine->NewSession();
  Module c(*third);
  EXPECT_EQ(c.Connect(), kVOKOk);
  EXPECT_FALSE(third->ShouldRetry());
}

TEST_F(EngineTest, ADeadlockAsksForTheRequestToRunAgain) {
  if (!kOnPostgres) GTEST_SKIP() << "the row locks of a data source";
  ASSERT_NO_FATAL_FAILURE(AddAds({{"Sports", "first"}, {"Sports", "second"}}));
  // Reruns: they lock the records they read, those of a search at once.
  std::unique_ptr<Module> a, b;
  auto first = Begin(&a, "Ads", {}, 1), second = Begin(&b, "Ads", {}, 1);
  ASSERT_EQ(a->Search("Ad Name='first'"), kVOKOk);   // a holds record 1
  ASSERT_EQ(b->Search("Ad Name='second'"), kVOKOk);  // b holds record 2
  VOKCode code_a = kVOKOk, code_b = kVOKOk;
  std::thread other([&] { code_a = a->Search("Ad Name='second'"); });
  code_b = b->Search("Ad Name='first'");
  other.join();
  // The server ends one of the two; that one is run again, the other goes on.
  ASSERT_NE(code_a == kVOKHostBusy, code_b == kVOKHostBusy);
  Module& loser = code_a == kVOKHostBusy ? *a : *b;
  Module& winner = code_a == kVOKHostBusy ? *b : *a;
  Session& lost = code_a == kVOKHostBusy ? *first : *second;
  EXPECT_TRUE(lost.ShouldRetry());
  EXPECT_EQ(loser.Close(), kVOKHostStorageError);
  EXPECT_TRUE(lost.CommitFailed());
  EXPECT_EQ(winner.Close(), kVOKOk);
}

// An update of a record just read goes with the commit, with its journal
// row, on the native PostgreSQL backend: two round trips from the read to
// the commit, whether the transaction reads a snapshot or locks; the update
// is kept as with every backend.
TEST_F(EngineTest, AnUpdateOfARecordJustReadGoesWithTheCommit) {
  if (!kOnPostgres) GTEST_SKIP() << "a data source that locks rows";
  ASSERT_NO_FATAL_FAILURE(AddAds({{"Sports", "first"}}));
  for (int attempt : {0, 1}) {  // a first attempt's snapshot, a rerun's locks
    std::unique_ptr<Module> module;
    auto session = Begin(&module, "Ads", {}, attempt);
    uint64_t before = PostgresRoundTrips();
    ASSERT_EQ(module->MoveTo(1), kVOKOk);
    int32_t hits = module->GetSigned("Impressions");
    ASSERT_EQ(module->SetSigned("Impressions", hits + 1), kVOKOk);
    ASSERT_EQ(module->OnHandle(kVOKDbUpdateRecord), kVOKOk);
    ASSERT_EQ(module->Close(), kVOKOk);
    if (postgres_.native) {
      EXPECT_EQ(PostgresRoundTrips() - before, 2u) << attempt;
    }
    std::unique_ptr<Module> reader;
    auto check = Begin(&reader);
    ASSERT_EQ(reader->MoveTo(1), kVOKOk);
    EXPECT_EQ(reader->GetSigned("Impressions"), hits + 1) << attempt;
    reader->Close();
  }
}

}  // namespace
}  // namespace vokhost::db
