// Confinement of export and import paths to the files folder.
#include "db/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vokhost::db {
namespace {

namespace fs = std::filesystem;

// Checks path resolution and file replacement against a real folder tree, rebuilt for each test
// under a temporary directory named by the process id. The tree has an outside folder beside the
// permitted one, and links that lead both out of it and back into it, so the cases cover where a
// path ends up rather than how it is spelled.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vokhost-files-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "files" / "sub");
    fs::create_directories(root_ / "outside");
    fs::create_symlink(root_ / "outside", root_ / "files" / "escape");
    // The target is never created, so this link dangles: resolution leaves it in place, and only
    // the symlink check in ResolveInside refuses it.
    fs::create_symlink(root_ / "outside" / "x.csv", root_ / "files" / "link.csv");
    fs::create_symlink(root_ / "files" / "sub", root_ / "files" / "inner");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(FilesTest, AcceptsOnlyEntriesInsideTheFolder) {
  fs::path folder = root_ / "files";
  struct Case {
    std::string path;
    bool inside;
  };
  const Case cases[] = {
      {"a.csv", true},
      {"sub/a.csv", true},
      {"sub/../a.csv", true},
      {"inner/a.csv", true},
      {(folder / "a.csv").string(), true},
      {(root_ / "files/./sub/b.csv").string(), true},
      {"../outside/a.csv", false},
      {"sub/../../a.csv", false},
      {"/etc/passwd", false},
      {(root_ / "outside/a.csv").string(), false},
      {"escape/a.csv", false},
      {"link.csv", false},
      {"", false},
      {".", false},
      {folder.string() + "/", false},
  };
  for (const Case& c : cases) {
    fs::path resolved;
    EXPECT_EQ(ResolveInside(folder, c.path, &resolved), c.inside) << c.path;
  }
}

TEST_F(FilesTest, ReplacesAFileWholeAndReadsItBack) {
  fs::path file = root_ / "files" / "a.csv";
  ASSERT_TRUE(ReplaceFile(file, "one"));
  ASSERT_TRUE(ReplaceFile(file, "two"));
  std::string data;
  ASSERT_TRUE(ReadWholeFile(file, 100, &data));
  EXPECT_EQ(data, "two");
  // The stored text is 3 bytes, one over this limit.
  EXPECT_FALSE(ReadWholeFile(file, 2, &data));
  EXPECT_FALSE(ReplaceFile(root_ / "files" / "sub", "x"));
  // The five are sub, escape, link.csv, inner and a.csv; a leftover temporary file would make six.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "files"), fs::directory_iterator()), 5);
}

}  // namespace
}  // namespace vokhost::db
