// The catalog cache: the kept lists stand for exactly the reads they spare.
#include "db/engine_test_fixture.h"

namespace vokhost::db {
namespace {

// The catalog kept between requests is the one each transaction reads: not
// a field that a locked session added and then lost (its schema version is
// the one a later field's commit gives the store), and a field another
// process adds.
TEST_F(SnapshotTest, TheKeptCatalogIsTheOneEachTransactionReads) {
  ASSERT_NO_FATAL_FAILURE(AddAds({{"G", "one"}}));
  // The number of fields and the last one's name, as a first attempt (a
  // snapshot) or a locked attempt (on the writer) of `engine` reads them.
  auto fields = [](Engine& engine, int attempt) {
    auto session = engine.NewSession({}, "", attempt);
    Module m(*session);
    EXPECT_EQ(m.Connect(), kVOKOk);
    EXPECT_EQ(m.Open("Ads", kVOKOpenRecords), kVOKOk);
    uint32_t count = m.Number(kVOKDbFieldCount), type = 0;
    std::string last;
    if (count > 0) {
      EXPECT_EQ(m.FieldInfo(count - 1, &last, &type), kVOKOk);
    }
    session->Rollback();
    return std::to_string(count) + " " + last;
  };
  // Adds a field in a locked session, which reads it back; kept or lost.
  auto add_field = [&](Engine& engine, const std::string& field, bool keep) {
    auto session = engine.NewSession({}, "", kFirstLockedAttempt);
    Module m(*session);
    ASSERT_EQ(m.Connect(), kVOKOk);
    ASSERT_EQ(m.Open("Ads", kVOKOpenDefineFields), kVOKOk);
    uint32_t count = m.Number(kVOKDbFieldCount), type = 0;
    ASSERT_EQ(m.AddField(field, 0x00020000), kVOKOk);
    std::string last;
    ASSERT_EQ(m.Open("Ads", kVOKOpenRecords), kVOKOk);
    EXPECT_EQ(m.Number(kVOKDbFieldCount), count + 1);
    EXPECT_EQ(m.FieldInfo(count, &last, &type), kVOKOk);
    EXPECT_EQ(last, field);
    if (keep) {
      ASSERT_EQ(m.Close(), kVOKOk);
    } else {
      session->Rollback();
    }
  };
  const std::string layout = std::to_string(std::size(vok_test::kBannerAdLayout));
  const std::string n = layout + " Next All";
  for (int attempt : {0, kFirstLockedAttempt, 0, kFirstLockedAttempt})
    EXPECT_EQ(fields(*engine_, attempt), n) << attempt;

  add_field(*engine_, "Lost", false);
  for (int attempt : {0, kFirstLockedAttempt, 0, kFirstLockedAttempt})
    EXPECT_EQ(fields(*engine_, attempt), n) << attempt;
  add_field(*engine_, "Kept", true);
  const std::string kept = std::to_string(std::size(vok_test::kBannerAdLayout) + 1) + " Kept";
  for (int attempt : {0, kFirstLockedAttempt, 0, kFirstLockedAttempt})
    EXPECT_EQ(fields(*engine_, attempt), kept) << attempt;

  std::string error;
  auto other = Engine::Open(options_, &error);
  ASSERT_TRUE(other) << error;
  add_field(*other, "Later", true);
  const std::string later = std::to_string(std::size(vok_test::kBannerAdLayout) + 2) + " Later";
  for (int attempt : {0, kFirstLockedAttempt, 0, kFirstLockedAttempt})
    EXPECT_EQ(fields(*engine_, attempt), later) << attempt;
}

TEST_F(EngineTest, AFieldAnotherHostAddsIsSeenDespiteTheKeptCatalog) {
  if (!kOnPostgres) GTEST_SKIP() << "the catalog is kept for data sources only";
  std::string error;
  auto other = Engine::Open(options_, &error);  // another host on the same source
  ASSERT_TRUE(other) << error;
  std::unique_ptr<Module> m;
  {
    auto session = Begin(&m);
    AddAd(*m, "G", "one");
    ASSERT_EQ(m->Close(), kVOKOk);
    session->Commit();
  }
  const uint32_t layout = static_cast<uint32_t>(std::size(vok_test::kBannerAdLayout));
  auto count_here = [&] {  // a request of this host that reads the field count
    auto session = Begin(&m);
    uint32_t count = m->Number(kVOKDbFieldCount);
    session->Rollback();
    return count;
  };
  EXPECT_EQ(count_here(), layout);  // read and kept
  auto add_there = [&](const std::string& field) {
    auto session = other->NewSession({}, "", kFirstLockedAttempt);
    Module o(*session);
    ASSERT_EQ(o.Connect(), kVOKOk);
    ASSERT_EQ(o.Open("Ads", kVOKOpenDefineFields), kVOKOk);
    ASSERT_EQ(o.AddField(field, 0x00020000), kVOKOk);
    ASSERT_EQ(o.Close(), kVOKOk);
    session->Commit();
  };
  add_there("Extra");
  {
    // The kept list lacks the field: it is read again, not called missing.
    auto session = Begin(&m);
    ASSERT_EQ(m->Search("Ad Name='one'"), kVOKOk);
    ASSERT_EQ(m->Search("Extra='0'"), kVOKOk);
    EXPECT_EQ(m->GetSigned("Extra"), 0);
    ASSERT_EQ(m->SetSigned("Extra", 7), kVOKOk);
    ASSERT_EQ(m->OnHandle(kVOKDbUpdateRecord), kVOKOk);
    ASSERT_EQ(m->Close(), kVOKOk);
    session->Commit();
  }
  EXPECT_EQ(count_here(), layout + 1);
  add_there("Later");
  now_ms_ += 1000;  // a kept list lives a second at most
  EXPECT_EQ(count_here(), layout + 2);
  {
    auto session = Begin(&m);
    ASSERT_EQ(m->Search("Extra='7'"), kVOKOk);
    EXPECT_EQ(m->GetText("Ad Name"), "one");
    session->Rollback();
  }
}

}  // namespace
}  // namespace vokhost::db
