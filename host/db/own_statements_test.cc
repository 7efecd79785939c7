// The store's own statements: region preferences, shared through a data
// source, and the health check.
#include "db/engine_test_fixture.h"

namespace vokhost::db {
namespace {

TEST_F(EngineTest, PreferencesBelongToTheirRegion) {
  EXPECT_FALSE(engine_->GetPreference("/", "vokBannerAd"));
  ASSERT_TRUE(engine_->SavePreference("/", "vokBannerAd", "no"));
  ASSERT_TRUE(engine_->SavePreference("/shop/", "vokBannerAd", "yes"));
  ASSERT_TRUE(engine_->SavePreference("/", "vokBannerAd", std::string("n\xe9", 2)));
  EXPECT_EQ(engine_->GetPreference("/", "vokBannerAd"), std::string("n\xe9", 2));
  EXPECT_EQ(engine_->GetPreference("/shop/", "vokBannerAd"), "yes");
  ASSERT_TRUE(engine_->RemovePreference("/", "vokBannerAd"));
  EXPECT_FALSE(engine_->GetPreference("/", "vokBannerAd"));
  EXPECT_EQ(engine_->GetPreference("/shop/", "vokBannerAd"), "yes");
}

TEST_F(EngineTest, PreferencesInADataSourceAreSharedByHosts) {
  if (!kOnPostgres) GTEST_SKIP() << "a data source for the preferences";
  std::string error;
  auto other = Engine::Open(options_, &error);  // another host on the same source
  ASSERT_TRUE(other) << error;
  ASSERT_TRUE(engine_->SavePreference("/", "vokCreditBank", "no"));
  EXPECT_EQ(other->GetPreference("/", "vokCreditBank"), "no");
  ASSERT_TRUE(other->RemovePreference("/", "vokCreditBank"));
  EXPECT_FALSE(engine_->GetPreference("/", "vokCreditBank"));
  EngineOptions unknown = options_;
  unknown.preferences_source = "Nowhere";
  EXPECT_FALSE(Engine::Open(unknown, &error));
  EXPECT_NE(error, "");
}

// A save that waits for another host's change of the same preference
// replaces it once that host commits, rather than failing.
TEST_F(EngineTest, APreferenceSaveWaitsForAnotherHostsChangeAndReplacesIt) {
  if (!kOnPostgres) GTEST_SKIP() << "a data source for the preferences";
  ASSERT_TRUE(engine_->SavePreference("/", "vokCreditBank", "no"));
  std::string error;
  auto other = postgres_.Open(&error);  // another host, inside its transaction
  ASSERT_TRUE(other) << error;
  ASSERT_EQ(other->Run("UPDATE vok_preferences SET value = 'theirs' WHERE region = '/' AND "
                       "key = 'vokCreditBank'"),
            SqlStatus::kOk);
  std::atomic<bool> saved{false};
  std::thread saver([&] { saved = engine_->SavePreference("/", "vokCreditBank", "mine"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the save waits for the row
  ASSERT_EQ(other->Commit(), SqlStatus::kOk);
  saver.join();
  EXPECT_TRUE(saved);
  EXPECT_EQ(engine_->GetPreference("/", "vokCreditBank"), "mine");
}

TEST(EngineStoreCheckTest, TheHealthCheckFailsWhenTheStoreNoLongerReads) {
  fs::path root = fs::temp_directory_path() / ("vokhost-check-" + std::to_string(::getpid()));
  fs::create_directories(root);
  EngineOptions options;
  options.database_file = (root / "vokhost.db").string();
  options.files_folder = root;
  std::string error;
  std::unique_ptr<Engine> engine = Engine::Open(options, &error);
  ASSERT_TRUE(engine) << error;
  EXPECT_TRUE(engine->CheckStores(&error)) << error;
  // Another process spoils the file under the running engine.
  auto other = OpenSqlite(MakeSqliteTarget(options.database_file), 1000, &error);
  ASSERT_TRUE(other) << error;
  ASSERT_EQ(other->Run("DROP TABLE vok_databases"), SqlStatus::kOk);
  other.reset();
  EXPECT_FALSE(engine->CheckStores(&error));
  EXPECT_EQ(error, "the embedded store does not answer");
  engine.reset();
  fs::remove_all(root);
}

}  // namespace
}  // namespace vokhost::db
