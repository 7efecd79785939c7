// CSV transfer: exports and imports, their refusals, and the life of a long
// import (staged, pending, published or ended).
#include "db/engine_test_fixture.h"

namespace vokhost::db {
namespace {

// A long import on the embedded store writes its lines and journal entries
// ahead, in batches; the entries stay pending until its commit.
class LongImportTest : public SnapshotTest {
 protected:
  static constexpr int kLines = 3000;  // staged in three batches of two fields

  // Reopens the engine with `hook` called after each staged batch, and
  // without the upkeep's thread: the tests end dead imports by hand at the
  // times their clock shows, and a start-up sweep that ran late, after the
  // clock moved on, would end them as well, in the middle of what follows.
  void Reopen(std::function<void()> hook) {
    engine_.reset();
    options_.import_batch_written = std::move(hook);
    options_.upkeep = false;
    std::string error;
    engine_ = Engine::Open(options_, &error);
    ASSERT_TRUE(engine_) << error;
  }
  // Adds one ad from /add.html, then imports files/many.csv (kLines ads)
  // from /import.html in a session left open in *session.
  void AddThenImport(std::unique_ptr<Session>* session, std::unique_ptr<Module>* module,
                     VOKCode expected = kVOKOk) {
    std::ofstream csv(root_ / "files" / "many.csv");
    csv << "Ad Name,Impressions\n";
    for (int i = 0; i < kLines; ++i) csv << "ad " << i << "," << i << "\n";
    csv.close();
    *session = Begin(module, "Ads", {"/add.html", "", ""});
    AddAd(**module, "Sports", "first");
    ASSERT_EQ((*module)->Close(), kVOKOk);
    *session = Begin(module, "Ads", {"/import.html", "", ""});
    uint32_t added = 0;
    ASSERT_EQ((*module)->Import("many.csv", &added), expected);
    if (expected == kVOKOk) {
      EXPECT_EQ(added, static_cast<uint32_t>(kLines));
    }
  }
  // What the store holds: pending imports, staging tables, journal rows.
  std::vector<int64_t> Stored() {
    std::string error;
    auto raw = OpenSqlite(MakeSqliteTarget(options_.database_file), 1000, &error);
    EXPECT_TRUE(raw) << error;
    std::vector<int64_t> counts;
    for (const char* sql : {"SELECT COUNT(*) FROM vok_pending_imports",
                            "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'vok_staging_%'",
                            "SELECT COUNT(*) FROM vok_journal"}) {
      raw->Run(sql, {}, [&](const SqlRow& row) {
        counts.push_back(row.Int(0));
        return false;
      });
    }
    return counts;
  }
  // The identifier the next ad added gets, read from its journal entry.
  int64_t NextAdId() {
    std::unique_ptr<Module> module;
    auto session = Begin(&module, "Ads", {"/next.html", "", ""});
    AddAd(*module, "Sports", "next");
    EXPECT_EQ(module->Close(), kVOKOk);
    int64_t id = 0;
    std::string error;
    engine_->ReadJournal(
        "", {},
        [&](const JournalEntry& e) {
          if (e.request.path == "/next.html") id = e.record;
          return true;
        },
        &error);
    return id;
  }
};

TEST_F(LongImportTest, ItsEntriesShowWhenItCommitsAndAreNotPrunedBefore) {
  constexpr int64_t kDay = 86'400'000;
  int batches = 0;
  std::vector<size_t> seen;  // entries shown after each batch
  Reopen([&] {
    // The first add's entries, and those staged so far, are old by the
    // second batch, whose prune deletes only the add's.
    if (++batches == 1) now_ms_ += 401 * kDay;
    if (batches == 2) engine_->PruneJournal();
    seen.push_back(Journal().size());
  });
  std::unique_ptr<Session> session;
  std::unique_ptr<Module> module;
  AddThenImport(&session, &module);
  EXPECT_EQ(seen, (std::vector<size_t>{4, 0, 0}));
  EXPECT_TRUE(Journal().empty());
  ASSERT_EQ(module->Close(), kVOKOk);
  EXPECT_EQ(Journal().size(), 2u * kLines);
  JournalFilter ends;
  ends.records = {2, 1 + kLines};
  EXPECT_EQ(Journal(ends), (std::vector<std::string>{
                               "Ads 2 Ad Name: - > ad 0 /import.html  ",
                               "Ads 2 Impressions: - > 0 /import.html  ",
                               "Ads 3001 Ad Name: - > ad 2999 /import.html  ",
                               "Ads 3001 Impressions: - > 2999 /import.html  ",
                           }));
  EXPECT_EQ(Stored(), (std::vector<int64_t>{0, 0, 2 * kLines}));
  engine_->PruneJournal();  // published, they are pruned as any other
  EXPECT_TRUE(Journal().empty());
}

// The planner's statistics of the imported table are there once the import
// commits, for the readers that search it next (without them a search on
// the group walked the boolean index of every active ad).
TEST_F(LongImportTest, ItsCommitBringsThePlannersStatisticsUpToDate) {
  auto indexed = [&] {  // the most records an index's statistics count
    std::string error;
    auto raw = OpenSqlite(MakeSqliteTarget(options_.database_file), 1000, &error);
    EXPECT_TRUE(raw) << error;
    int64_t rows = -1;
    raw->Run("SELECT MAX(CAST(stat AS INTEGER)) FROM sqlite_stat1 WHERE idx LIKE 'vok_i%'", {},
             [&](const SqlRow& row) {
               rows = row.Int(0);
               return false;
             });
    return rows;
  };
  std::unique_ptr<Session> session;
  std::unique_ptr<Module> module;
  AddThenImport(&session, &module);
  EXPECT_LE(indexed(), 1);
  ASSERT_EQ(module->Close(), kVOKOk);
  EXPECT_GT(indexed(), kLines / 2);  // an estimate from a sample
}

// An import rolled back with its request, or cut short by its process's
// death, leaves no entry and gives its identifiers back; a dead one's
// entries and lines are removed once it is a minute old. One taken for
// dead while it still runs (stalled a minute) stops and runs again.
TEST_F(LongImportTest, OneThatFailsOrDiesLeavesNothing) {
  enum class End { kRolledBack, kDied, kTakenForDead };
  for (End end : {End::kRolledBack, End::kDied, End::kTakenForDead}) {
    SCOPED_TRACE(static_cast<int>(end));
    TearDown();
    SetUp();
    std::unique_ptr<Session> session;
    std::unique_ptr<Module> module;
    if (end == End::kRolledBack) {
      Reopen(nullptr);
      AddThenImport(&session, &module);
      session->Rollback();
    } else if (end == End::kTakenForDead) {
      int batches = 0;
      Reopen([&] {
        if (++batches != 2) return;
        now_ms_ += kImportLeaseMs + 1;
        engine_->PruneJournal();
      });
      AddThenImport(&session, &module, kVOKHostBusy);
      EXPECT_TRUE(session->ShouldRetry());
      session->Rollback();
    } else {
      engine_.reset();  // the child runs the only engine, and no thread is left
      pid_t child = ::fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        int batches = 0;
        Reopen([&] {
          if (++batches == 2) ::_exit(0);
        });
        AddThenImport(&session, &module);
        ::_exit(1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      Reopen(nullptr);
      EXPECT_EQ(Stored(), (std::vector<int64_t>{1, 1, 4 + 2 * 2 * 1333 + 1}));
      EXPECT_EQ(Journal().size(), 4u);  // the first add's
      engine_->PruneJournal();
      EXPECT_EQ(Stored()[0], 1);  // not yet a minute old
      now_ms_ += kImportLeaseMs + 1;
      engine_->PruneJournal();
    }
    EXPECT_EQ(Stored(), (std::vector<int64_t>{0, 0, 4}));
    EXPECT_EQ(Journal().size(), 4u);
    EXPECT_EQ(NextAdId(), 2);
  }
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

TEST_F(EngineTest, ExportThenImportRoundTripsEveryType) {
  auto session = engine_->NewSession();
  Module m(*session);
  ASSERT_EQ(m.Connect(), kVOKOk);
  ASSERT_EQ(m.Open("Types", kVOKOpenDefineFields), kVOKOk);
  const char* names = "B,I,U,F,D,T,L";
  ASSERT_EQ(m.AddFields({{"B", 0x00010000},
                         {"I", 0x00020000},
                         {"U", 0x00030000},
                         {"F", 0x00040000},
                         {"D", 0x00050000},
                         {"T", 0x00060010},
                         {"L", 0x00070000}}),
            kVOKOk);
  const std::string texts[] = {"plain", "a,b \"q\"\r\nline", std::string("\xe9\x01\xff", 3)};
  for (int i = 0; i < 3; ++i) {
    m.OnHandle(kVOKDbCreateRecord);
    m.Set("B", i % 2);
    m.SetSigned("I", -2147483647 - 1 + i);
    m.Set("U", 4294967295u - static_cast<uint32_t>(i));
    m.SetDouble("F", 0.1 * (i + 1));
    m.SetText("D", "-123456789012345678901234567890.0" + std::to_string(i));
    m.SetText("T", texts[i].substr(0, 16));
    m.SetText("L", texts[i] + std::string(100, 'L'));
    ASSERT_EQ(m.OnHandle(kVOKDbAddRecord), kVOKOk);
  }
  ASSERT_EQ(m.Search("ORDER BY VOKIDFIELD DESC"), kVOKOk);
  uint32_t count = 0;
  ASSERT_EQ(m.Export((root_ / "files" / "all.csv").string(), names, &count), kVOKEndOfSelection);
  EXPECT_EQ(count, 3u);
  std::string first = ReadFile(root_ / "files" / "all.csv");
  EXPECT_TRUE(first.starts_with("B,I,U,F,D,T,L\r\n0,-2147483646,4294967293,0.30000000000000004,"))
      << first;

  ASSERT_EQ(m.Open("Copy", kVOKOpenDefineFields), kVOKOk);
  ASSERT_EQ(m.AddFields({{"L", 0x00070000},
                         {"T", 0x00060010},
                         {"D", 0x00050000},
                         {"F", 0x00040000},
                         {"U", 0x00030000},
                         {"I", 0x00020000},
                         {"B", 0x00010000}}),
            kVOKOk);
  ASSERT_EQ(m.Import("all.csv", &count), kVOKOk);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(m.Search(""), kVOKOk);  // imported in file order
  ASSERT_EQ(m.Export("copy.csv", names, &count), kVOKEndOfSelection);
  EXPECT_EQ(ReadFile(root_ / "files" / "copy.csv"), first);
}

TEST_F(EngineTest, ExportAndImportRefuseBadPathsAndFiles) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  Module& m = *module;
  AddAd(m, "Sports", "a");
  fs::create_symlink(root_ / "outside", root_ / "files" / "out");
  WriteFile(root_ / "outside" / "in.csv", "Group\r\nx\r\n");
  uint32_t count = 0;
  for (std::string path : {std::string("../outside/x.csv"), (root_ / "outside" / "x.csv").string(),
                           std::string("out/x.csv"), std::string("/etc/passwd")}) {
    EXPECT_EQ(m.Export(path, "Group", &count), kVOKHostPathRefused) << path;
    EXPECT_EQ(count, 0u);
  }
  EXPECT_FALSE(fs::exists(root_ / "outside" / "x.csv"));
  EXPECT_EQ(m.Import("out/in.csv", &count), kVOKHostPathRefused);
  EXPECT_EQ(m.Export("x.csv", "Group,Nothing", &count), kVOKHostNotFound);
  EXPECT_EQ(m.Import("missing.csv", &count), kVOKHostIoError);

  const std::pair<std::string, VOKCode> bad[] = {
      {"Group,Colour\r\na,red\r\n", kVOKHostNotFound},
      {"Group,Ad Name\r\na,b\r\nc\r\n", kVOKHostBadArgument},
      {"Group,Ad Name\r\n\"a,b\r\n", kVOKHostBadArgument},
      {std::string("Group\r\na\0b\r\n", 11), kVOKHostBadArgument},
      {"Group,Impressions\r\na,1\r\nb,lots\r\n", kVOKHostTypeMismatch},
      {"Group\r\na\r\nabcdefghijklmnopqrstuvwxyz\r\n", kVOKHostTooLong},
      {"Group,group\r\na,b\r\n", kVOKHostBadArgument},
      {"", kVOKHostBadArgument},
  };
  for (const auto& [data, code] : bad) {
    WriteFile(root_ / "files" / "bad.csv", data);
    EXPECT_EQ(m.Import("bad.csv", &count), code) << data;
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(session->TakeReports().size(), std::size(bad));
  EXPECT_EQ(m.Number(kVOKDbRecordCount), 1u);  // a failed import adds nothing
  WriteFile(root_ / "files" / "good.csv", "ad name,VOKIDFIELD,Impressions\nb,77,\n");
  ASSERT_EQ(m.Import("good.csv", &count), kVOKOk);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(m.Search("Ad Name='b'"), kVOKOk);
  EXPECT_EQ(m.Get(VOK_ID_FIELD_NAME), 2u);  // imported records get new identifiers
}

TEST_F(EngineTest, ImportTakesUtf8AndLatin1FilesAndRefusesWhatLatin1CannotHold) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  Module& m = *module;
  struct Case {
    std::string data;
    VOKCode code;
  };
  const Case cases[] = {
      {"Group,Client\r\na,Caf\xC3\xA9\r\n", kVOKOk},  // UTF-8
      {"\xEF\xBB\xBFGroup,Client\r\nb,Z\xC3\xB6"
       "e\r\n",
       kVOKOk},                                   // UTF-8 with a mark
      {"Group,Client\r\nc,Caf\xe9\r\n", kVOKOk},  // Latin-1
      {"\xEF\xBB\xBFGroup,Client\r\nd,ok\r\nd,5 \xE2\x82\xAC\r\n", kVOKHostBadArgument},
      {"\xEF\xBB\xBFGroup,Client\r\ne,Caf\xe9\r\n", kVOKHostBadArgument},
  };
  uint32_t count = 0;
  for (const Case& c : cases) {
    WriteFile(root_ / "files" / "in.csv", c.data);
    EXPECT_EQ(m.Import("in.csv", &count), c.code) << c.data;
  }
  std::vector<Report> reports = session->TakeReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].advice,
            "Line 3 of the file: the value of Client holds the character U+20AC, which Latin-1 "
            "cannot hold. No record was added.");
  ASSERT_EQ(m.Search("Client='Caf\xe9'"), kVOKOk);
  EXPECT_EQ(m.Number(kVOKDbSearchCount), 2u);
  ASSERT_EQ(m.Search("Client='Z\xf6"
                     "e'"),
            kVOKOk);
  EXPECT_EQ(m.Number(kVOKDbSearchCount), 1u);
}

}  // namespace
}  // namespace vokhost::db
