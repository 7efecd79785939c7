// The selection cursor: searches, moves, long selections read a window at a
// time and kept as they were fixed.
#include "db/engine_test_fixture.h"

namespace vokhost::db {

void EngineTest::LongSelectionIsOneFixedList() {
  constexpr int kAds = 700;
  {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    for (int i = 0; i < kAds; ++i) AddAd(*module, "Sports", "n" + std::to_string(i), i);
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  Module& m = *module;
  ASSERT_EQ(m.Search("Group='Sports' ORDER BY Impressions DESC"), kVOKOk);
  EXPECT_EQ(m.Number(kVOKDbSearchCount), static_cast<uint32_t>(kAds));
  std::vector<std::string> walked = m.Walk("Impressions"), expected;
  for (int i = kAds - 1; i >= 0; --i) expected.push_back(std::to_string(i));
  EXPECT_EQ(walked, expected);
  for (int back = 1; back <= 300; ++back) ASSERT_EQ(m.OnHandle(kVOKDbMovePrevious), kVOKOk);
  EXPECT_EQ(m.GetSigned("Impressions"), 300);
  ASSERT_EQ(m.OnHandle(kVOKDbMoveFirst), kVOKOk);
  EXPECT_EQ(m.Forward(650), kVOKOk);
  EXPECT_EQ(m.GetSigned("Impressions"), kAds - 1 - 650);
  EXPECT_EQ(m.Forward(kAds), kVOKEndOfSelection);
  EXPECT_EQ(m.GetSigned("Impressions"), kAds - 1 - 650);
  ASSERT_EQ(m.MoveTo(1), kVOKOk);  // the last of the list
  EXPECT_EQ(m.OnHandle(kVOKDbMoveNext), kVOKEndOfSelection);
  ASSERT_EQ(m.OnHandle(kVOKDbMovePrevious), kVOKOk);
  EXPECT_EQ(m.GetSigned("Impressions"), 1);

  // The session's own writes: the searched field changed, a record added
  // and one erased leave the selection as it was fixed.
  ASSERT_EQ(m.Search("Group='Sports'"), kVOKOk);
  ASSERT_EQ(m.SetText("Group", "News"), kVOKOk);
  ASSERT_EQ(m.OnHandle(kVOKDbUpdateRecord), kVOKOk);
  AddAd(m, "Sports", "late", kAds);
  ASSERT_EQ(m.Erase(kAds), kVOKOk);
  EXPECT_EQ(m.Number(kVOKDbSearchCount), static_cast<uint32_t>(kAds));
  walked = m.Walk("Group");
  ASSERT_EQ(walked.size(), static_cast<size_t>(kAds));
  EXPECT_EQ(walked.front(), "News");
  EXPECT_EQ(walked.back(), "");  // erased
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "Sports"), kAds - 2);
  ASSERT_EQ(m.Search("Group='Sports'"), kVOKOk);  // a new search sees them
  EXPECT_EQ(m.Number(kVOKDbSearchCount), static_cast<uint32_t>(kAds - 1));

  // In identifier order a move to a record outside the window takes the
  // window at the record's place: records 2..699 and 701 ("late").
  EXPECT_EQ(m.Forward(kAds - 2), kVOKOk);
  EXPECT_EQ(m.GetText("Ad Name"), "late");
  struct Step {
    VOKCode selector;
    uint32_t id;  // for a move to a record
    VOKCode code;
    const char* name;  // of the current record afterwards
  };
  const Step steps[] = {
      {kVOKDbMoveToRecord, 5, kVOKOk, "n4"},
      {kVOKDbMovePrevious, 0, kVOKOk, "n3"},
      {kVOKDbMoveToRecord, 1, kVOKHostNotFound, "n3"},  // no longer selected
      {kVOKDbMoveToRecord, 600, kVOKOk, "n599"},
      {kVOKDbMoveNext, 0, kVOKOk, "n600"},
      {kVOKDbMoveToRecord, 700, kVOKHostNotFound, "n600"},  // erased
      {kVOKDbMoveToRecord, 699, kVOKOk, "n698"},
      {kVOKDbMoveNext, 0, kVOKOk, "late"},
      {kVOKDbMoveNext, 0, kVOKEndOfSelection, "late"},
      {kVOKDbMoveToRecord, 2, kVOKOk, "n1"},
      {kVOKDbMovePrevious, 0, kVOKBeginningOfSelection, "n1"},
  };
  for (const Step& step : steps) {
    VOKCode code =
        step.selector == kVOKDbMoveToRecord ? m.MoveTo(step.id) : m.OnHandle(step.selector);
    EXPECT_EQ(code, step.code) << step.name;
    EXPECT_EQ(m.GetText("Ad Name"), step.name);
  }
  EXPECT_EQ(m.Number(kVOKDbSearchCount), static_cast<uint32_t>(kAds - 1));
}

namespace {

TEST_F(EngineTest, SelectionsAndMoves) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  Module& m = *module;
  EXPECT_EQ(m.OnHandle(kVOKDbMoveFirst), kVOKHostNotFound);
  EXPECT_EQ(m.OnHandle(kVOKDbMoveNext), kVOKEndOfSelection);
  EXPECT_EQ(m.OnHandle(kVOKDbMovePrevious), kVOKBeginningOfSelection);
  AddAd(m, "Sports", "b", 3);
  AddAd(m, "News", "a", 1);
  AddAd(m, "Sports", "a", 2);
  AddAd(m, "Sports", "B", 4);
  ASSERT_EQ(m.Close(), kVOKOk);

  session = Begin(&module);
  Module& n = *module;
  // A new handle selects every record in identifier order, the first current.
  EXPECT_EQ(n.Number(kVOKDbSearchCount), 4u);
  EXPECT_EQ(n.GetText("Ad Name"), "b");
  EXPECT_EQ(n.Number(kVOKDbRecordCount), 4u);
  ASSERT_EQ(n.Search("Group = 'Sports' ORDER BY Ad Name DESC"), kVOKOk);
  EXPECT_EQ(n.Number(kVOKDbSearchCount), 3u);
  EXPECT_EQ(n.Walk("Ad Name"), (std::vector<std::string>{"b", "a", "B"}));  // byte order
  EXPECT_EQ(n.OnHandle(kVOKDbMoveNext), kVOKEndOfSelection);
  EXPECT_EQ(n.GetText("Ad Name"), "B");  // a failed move leaves the current record
  ASSERT_EQ(n.Search("Active='1' ORDER BY Group"), kVOKOk);  // ties by identifier
  EXPECT_EQ(n.Walk("Impressions"), (std::vector<std::string>{"1", "3", "2", "4"}));
  ASSERT_EQ(n.OnHandle(kVOKDbMoveFirst), kVOKOk);
  EXPECT_EQ(n.OnHandle(kVOKDbMovePrevious), kVOKBeginningOfSelection);
  EXPECT_EQ(n.Forward(3), kVOKOk);
  EXPECT_EQ(n.GetSigned("Impressions"), 4);
  EXPECT_EQ(n.Forward(1), kVOKEndOfSelection);
  EXPECT_EQ(n.GetSigned("Impressions"), 4);
  EXPECT_EQ(n.MoveTo(1), kVOKOk);
  EXPECT_EQ(n.GetSigned("Impressions"), 3);
  EXPECT_EQ(n.MoveTo(99), kVOKHostNotFound);
  EXPECT_EQ(n.GetSigned("Impressions"), 3);

  // A record erased while selected reads as empty; the walk goes on.
  ASSERT_EQ(n.Erase(1), kVOKOk);
  EXPECT_EQ(n.GetText("Ad Name"), "");
  EXPECT_EQ(n.OnHandle(kVOKDbUpdateRecord), kVOKHostNotFound);
  EXPECT_EQ(n.OnHandle(kVOKDbMoveNext), kVOKOk);
  EXPECT_EQ(n.GetSigned("Impressions"), 2);

  // Edits reach the record only through UpdateRecord; a move drops them.
  ASSERT_EQ(n.SetSigned("Impressions", 20), kVOKOk);
  EXPECT_EQ(n.GetSigned("Impressions"), 20);
  ASSERT_EQ(n.OnHandle(kVOKDbMovePrevious), kVOKOk);
  ASSERT_EQ(n.OnHandle(kVOKDbMoveNext), kVOKOk);
  EXPECT_EQ(n.GetSigned("Impressions"), 2);

  ASSERT_EQ(n.Search("Group='Nowhere'"), kVOKOk);
  EXPECT_EQ(n.Number(kVOKDbSearchCount), 0u);
  EXPECT_EQ(n.OnHandle(kVOKDbMoveFirst), kVOKHostNotFound);
  ASSERT_EQ(n.OnHandle(kVOKDbClearSearch), kVOKOk);
  EXPECT_EQ(n.Number(kVOKDbSearchCount), 3u);
}

TEST_F(EngineTest, ALongSelectionIsOneFixedList) { LongSelectionIsOneFixedList(); }

TEST_F(SnapshotTest, ALongSelectionIsOneFixedList) { LongSelectionIsOneFixedList(); }

TEST_F(EngineTest, RefusedCriteriaFailTheSearchWithAReport) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  Module& m = *module;
  AddAd(m, "Sports", "a");
  ASSERT_EQ(m.Search("Group='Sports'"), kVOKOk);
  EXPECT_EQ(m.Search("Group='x' OR 1=1; DROP TABLE vok_t1"), kVOKHostSyntax);
  EXPECT_EQ(m.Search("Impressions='many'"), kVOKHostTypeMismatch);
  auto reports = session->TakeReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].advice.find("character 14"), std::string::npos) << reports[0].advice;
  EXPECT_TRUE(session->TakeReports().empty());
  EXPECT_EQ(m.Number(kVOKDbSearchCount), 1u);  // the selection is unchanged
  EXPECT_EQ(m.Number(kVOKDbRecordCount), 1u);
}

}  // namespace
}  // namespace vokhost::db
