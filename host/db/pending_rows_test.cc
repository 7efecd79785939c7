// Pending rows: of two buffered updates of one record, the first committer
// wins.
#include "db/engine_test_fixture.h"

namespace vokhost::db {
namespace {

TEST_F(SnapshotTest, OfTwoUpdatesFromOneSnapshotTheLaterRunsAgainAndSavesNothing) {
  ASSERT_NO_FATAL_FAILURE(AddAds({{"Sports", "a", 5}, {"Sports", "b", 7}}));
  std::unique_ptr<Module> first, second;
  auto one = Begin(&first), two = Begin(&second);
  ASSERT_EQ(first->Search("Group='Sports'"), kVOKOk);
  ASSERT_EQ(second->Search("Ad Name='a'"), kVOKOk);
  EXPECT_EQ(first->GetSigned("Impressions"), 5);
  EXPECT_EQ(second->GetSigned("Impressions"), 5);
  ASSERT_EQ(second->SetSigned("Impressions", 6), kVOKOk);
  ASSERT_EQ(second->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  EXPECT_EQ(second->GetSigned("Impressions"), 6);  // its own change, before the close
  EXPECT_EQ(first->GetSigned("Impressions"), 5);   // not another's
  ASSERT_EQ(second->Close(), kVOKOk);
  EXPECT_EQ(Impressions("a"), 6);

  EXPECT_EQ(first->GetSigned("Impressions"), 5);  // its snapshot
  ASSERT_EQ(first->SetSigned("Impressions", 6), kVOKOk);
  ASSERT_EQ(first->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  ASSERT_EQ(first->OnHandle(kVOKDbMoveNext), kVOKOk);  // b, not changed meanwhile
  ASSERT_EQ(first->SetSigned("Impressions", 8), kVOKOk);
  ASSERT_EQ(first->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  EXPECT_EQ(first->Close(), kVOKHostStorageError);
  EXPECT_TRUE(one->ShouldRetry());
  EXPECT_EQ(Impressions("a"), 6);
  EXPECT_EQ(Impressions("b"), 7);  // nothing of the failed attempt is kept
  JournalFilter changes;
  changes.field = "Impressions";
  EXPECT_EQ(Journal(changes),
            (std::vector<std::string>{"Ads 1 Impressions: - > 5   ", "Ads 2 Impressions: - > 7   ",
                                      "Ads 1 Impressions: 5 > 6   "}));
}

}  // namespace
}  // namespace vokhost::db
