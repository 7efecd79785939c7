// Record reads and writes: every type in its cells, identifiers, unique
// fields, and the kept rows each snapshot is given.
#include "db/engine_test_fixture.h"

namespace vokhost::db {
namespace {

TEST_F(EngineTest, StoresEveryTypeInItsCells) {
  auto session = engine_->NewSession();
  Module m(*session);
  ASSERT_EQ(m.Connect(), kVOKOk);
  ASSERT_EQ(m.Open("Types", kVOKOpenDefineFields), kVOKOk);
  ASSERT_EQ(m.AddFields({{"B", 0x00010000},
                         {"I", 0x00020000},
                         {"U", 0x00030000},
                         {"F", 0x00040000},
                         {"D", 0x00050000},
                         {"T", 0x00060005},
                         {"L", 0x00070000}}),
            kVOKOk);
  ASSERT_EQ(m.OnHandle(kVOKDbCreateRecord), kVOKOk);
  EXPECT_EQ(m.Set("B", 1), kVOKOk);
  EXPECT_EQ(m.SetSigned("I", -7), kVOKOk);
  EXPECT_EQ(m.Set("U", 4294967295u), kVOKOk);
  EXPECT_EQ(m.SetDouble("F", 2.5), kVOKOk);
  EXPECT_EQ(m.SetText("D", "12.50"), kVOKOk);
  // PostgreSQL texts hold every byte but NUL (the ODBC backend refuses it).
  const std::string bytes = kOnPostgres ? "a\x01\xe9z" : std::string("a\0\xe9z", 4);
  EXPECT_EQ(m.SetText("T", bytes), kVOKOk);
  EXPECT_EQ(m.SetText("T", "sixsix"), kVOKHostTooLong);
  EXPECT_EQ(m.SetText("I", "seven"), kVOKHostTypeMismatch);
  EXPECT_EQ(m.SetText("D", "1.2.3"), kVOKHostTypeMismatch);
  EXPECT_EQ(m.SetDouble("F", std::nan("")), kVOKHostTypeMismatch);
  EXPECT_EQ(m.Set(VOK_ID_FIELD_NAME, 5), kVOKHostRefused);
  EXPECT_EQ(m.Set("Missing", 5), kVOKHostNotFound);
  EXPECT_EQ(m.Set("U", 1, 0x12345678), kVOKHostBadArgument);
  ASSERT_EQ(m.OnHandle(kVOKDbAddRecord), kVOKOk);

  ASSERT_EQ(m.Search(""), kVOKOk);
  EXPECT_EQ(m.Get("B"), 1u);
  EXPECT_EQ(m.GetSigned("I"), -7);
  EXPECT_EQ(m.Get("U"), 4294967295u);
  EXPECT_EQ(m.GetDouble("F"), 2.5);
  EXPECT_EQ(m.GetText("D"), "12.50");
  EXPECT_EQ(m.GetText("T"), bytes);
  EXPECT_EQ(m.GetText("I"), "-7");
  EXPECT_EQ(m.Get(VOK_ID_FIELD_NAME), 1u);
  VOKCode code = 0;
  EXPECT_EQ(m.Get("Missing", kVOKValueSigned, &code), 0u);
  EXPECT_EQ(code, kVOKHostNotFound);

  // A text reply of exactly the buffer fits; one byte more asks for the size
  // and writes nothing into the buffer.
  ASSERT_EQ(m.SetText("L", std::string(64, 'x')), kVOKOk);
  ASSERT_EQ(m.OnHandle(kVOKDbUpdateRecord), kVOKOk);
  EXPECT_EQ(m.GetText("L", &code), std::string(64, 'x'));
  EXPECT_EQ(code, kVOKOk);
  ASSERT_EQ(m.SetText("L", std::string(65, 'y')), kVOKOk);
  ASSERT_EQ(m.OnHandle(kVOKDbUpdateRecord), kVOKOk);
  char guarded[66];
  std::memset(guarded, '#', sizeof guarded);
  uint32_t count = 2, cell = 64, type = kVOKValueText;
  EXPECT_EQ(m.OnHandle(kVOKDbGetFieldValue, W("L"), W(&count), W(guarded), W(&cell), W(&type)),
            kVOKBufferTooSmall);
  EXPECT_EQ(cell, 65u);
  EXPECT_EQ(std::string(guarded, sizeof guarded), std::string(66, '#'));
  EXPECT_EQ(m.GetText("L"), std::string(65, 'y'));
}

TEST_F(EngineTest, IdentifiersAreNeverReusedAndUniqueFieldsAnswerVUnq) {
  std::unique_ptr<Module> m;
  auto session = engine_->NewSession();
  m = std::make_unique<Module>(*session);
  ASSERT_EQ(m->Connect(), kVOKOk);
  ASSERT_EQ(m->Open("Credit", kVOKOpenDefineFields), kVOKOk);
  ASSERT_EQ(m->AddField("Group", 0x02060019), kVOKOk);
  ASSERT_EQ(m->AddField("Username", 0x06060019), kVOKOk);
  auto add = [&](const char* group, const char* user) {
    m->OnHandle(kVOKDbCreateRecord);
    m->SetText("Group", group);
    m->SetText("Username", user);
    return m->OnHandle(kVOKDbAddRecord);
  };
  ASSERT_EQ(add("g", "group-record"), kVOKOk);
  EXPECT_EQ(m->Get(VOK_ID_FIELD_NAME), 1u);
  ASSERT_EQ(add("g", "ann"), kVOKOk);
  EXPECT_EQ(add("g", "ann"), kVOKNotUnique);  // the group record stays
  ASSERT_EQ(m->Erase(2), kVOKOk);
  EXPECT_EQ(m->Erase(2), kVOKHostNotFound);
  ASSERT_EQ(add("g", "bob"), kVOKOk);
  EXPECT_EQ(m->Get(VOK_ID_FIELD_NAME), 3u);
  ASSERT_EQ(m->Search("Username='bob'"), kVOKOk);
  ASSERT_EQ(m->SetText("Username", "group-record"), kVOKOk);
  EXPECT_EQ(m->OnHandle(kVOKDbUpdateRecord), kVOKNotUnique);
  ASSERT_EQ(m->Close(), kVOKOk);

  ASSERT_EQ(m->Connect(), kVOKOk);
  ASSERT_EQ(m->Open("Credit", kVOKOpenRecords), kVOKOk);
  EXPECT_EQ(m->Walk("Username"), (std::vector<std::string>{"group-record", "bob"}));
  ASSERT_EQ(m->OnHandle(kVOKDbEraseAllRecords), kVOKOk);
  EXPECT_EQ(m->Number(kVOKDbRecordCount), 0u);
  ASSERT_EQ(add("g", "cy"), kVOKOk);
  EXPECT_EQ(m->Get(VOK_ID_FIELD_NAME), 4u);
}

// Records read from snapshots are kept between requests (the store's row
// cache): every read still answers what its own snapshot holds.
TEST_F(SnapshotTest, KeptRecordsAnswerWhatEachSnapshotHolds) {
  ASSERT_NO_FATAL_FAILURE(AddAds({{"Sports", "a", 1}, {"Sports", "b", 2}}));
  auto walk = [&] {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    EXPECT_EQ(module->Search("Group='Sports'"), kVOKOk);
    return module->Walk("Impressions");
  };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(walk(), (Texts{"1", "2"}));
  EXPECT_EQ(walk(), (Texts{"1", "2"}));  // now from the kept records

  // A snapshot older than a change reads the record as it held it, and what
  // it read is not kept for the snapshots after the change.
  std::unique_ptr<Module> old;
  auto old_session = Begin(&old);
  ASSERT_EQ(old->Search("Group='Sports'"), kVOKOk);
  EXPECT_EQ(RunRequest([&](Module& m) { return CountOne(m, "a"); }), 0);
  EXPECT_EQ(walk(), (Texts{"2", "2"}));
  EXPECT_EQ(old->Walk("Impressions"), (Texts{"1", "2"}));
  EXPECT_EQ(walk(), (Texts{"2", "2"}));
  EXPECT_EQ(old->Close(), kVOKOk);

  // A write rolled back leaves the record as the store holds it.
  {
    auto locked = engine_->NewSession({}, "", kFirstLockedAttempt);
    Module m(*locked);
    ASSERT_EQ(m.Connect(), kVOKOk);
    ASSERT_TRUE(CountOne(m, "b"));
    EXPECT_EQ(m.Call(kVOKDbCloseConnection), kVOKOk);
    locked->Rollback();
  }
  EXPECT_EQ(walk(), (Texts{"2", "2"}));

  // Another process's commits, before and after this one's next write.
  std::string error;
  auto other = Engine::Open(options_, &error);
  ASSERT_TRUE(other) << error;
  auto count_elsewhere = [&](const std::string& name) {
    auto session = other->NewSession({}, "", kFirstLockedAttempt);
    Module m(*session);
    ASSERT_EQ(m.Connect(), kVOKOk);
    ASSERT_TRUE(CountOne(m, name));
    ASSERT_EQ(m.Close(), kVOKOk);
  };
  count_elsewhere("b");
  EXPECT_EQ(walk(), (Texts{"2", "3"}));
  EXPECT_EQ(RunRequest([&](Module& m) { return CountOne(m, "a"); }), 0);
  EXPECT_EQ(walk(), (Texts{"3", "3"}));
  EXPECT_EQ(walk(), (Texts{"3", "3"}));
  count_elsewhere("b");
  EXPECT_EQ(walk(), (Texts{"3", "4"}));
  EXPECT_EQ(RunRequest([&](Module& m) { return CountOne(m, "a"); }), 0);
  EXPECT_EQ(walk(), (Texts{"4", "4"}));
  EXPECT_EQ(walk(), (Texts{"4", "4"}));
}

}  // namespace
}  // namespace vokhost::db
