// The engine's front: a store whose file goes away under it.
#include "db/engine_test_fixture.h"

namespace vokhost::db {
namespace {

TEST_F(EngineTest, AStoreWhoseFileWentAwayRefusesWritesUntilItIsBack) {
  // On PostgreSQL the fixture's tests use the server, while this one is about the embedded store's
  // own file.
  if (kOnPostgres) GTEST_SKIP() << "the embedded store's file";
  // An engine of its own, because the fixture's keeps its store in memory by default and has no
  // file to move.
  const std::string file = (root_ / "own.db").string();
  std::vector<std::string> lines;
  EngineOptions options;
  options.database_file = file;
  options.log = [&lines](const std::string& line) { lines.push_back(line); };
  std::string error;
  auto engine = Engine::Open(options, &error);
  ASSERT_TRUE(engine) << error;
  // Opens a connection and commits nothing new; the code it returns is that of the connect, where
  // a missing file must show.
  auto connects = [&] {
    auto session = engine->NewSession();
    Module m(*session);
    VOKCode code = m.Connect();
    if (code == kVOKOk) {
      EXPECT_EQ(m.Close(), kVOKOk);
    }
    return code;
  };
  ASSERT_EQ(connects(), kVOKOk);
  ASSERT_TRUE(engine->SavePreference("/", "k", "v"));
  struct Case {
    const char* name;
    std::function<void()> break_it, mend_it;
  };
  // The files are renamed, not deleted, so that mending brings back the very same file.
  const Case cases[] = {
      {"deleted", [&] { fs::rename(file, file + ".away"); },
       [&] { fs::rename(file + ".away", file); }},
      {"replaced",
       [&] {
         fs::rename(file, file + ".away");
         // A file exists under the name again, but it is not the store's: a test for existence
         // alone would pass here.
         std::ofstream(file) << "another file";
       },
       [&] { fs::rename(file + ".away", file); }},
      {"its log deleted", [&] { fs::rename(file + "-wal", file + "-wal.away"); },
       [&] { fs::rename(file + "-wal.away", file + "-wal"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the counts below start at zero: one line for the loss, a second
    // for the return.
    lines.clear();
    c.break_it();
    EXPECT_EQ(connects(), kVOKHostStorageError);
    EXPECT_FALSE(engine->SavePreference("/", "k", "w"));
    ASSERT_EQ(lines.size(), 1u);  // said once, however many writes are refused
    EXPECT_NE(lines[0].find("deleted or replaced"), std::string::npos) << lines[0];
    c.mend_it();
    EXPECT_EQ(connects(), kVOKOk);
    EXPECT_TRUE(engine->SavePreference("/", "k", "v"));
    EXPECT_EQ(lines.size(), 2u);
  }
  EXPECT_EQ(engine->GetPreference("/", "k"), "v");
}

}  // namespace
}  // namespace vokhost::db
