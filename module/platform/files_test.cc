// Tests of the file and folder services on a temporary folder, the same on
// every platform: item kinds and sizes, a folder listing, moves, and which
// removals the system refuses.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace {

namespace fsys = std::filesystem;

// A fresh folder holding file.txt (12 bytes) and sub/inner.txt, removed at
// the end.
class PlatformFilesTest : public ::testing::Test {
 protected:
  // The random number in the folder name keeps runs that share the temporary directory apart.
  void SetUp() override {
    root_ =
        fsys::temp_directory_path() / ("platform-files-" + std::to_string(std::random_device()()));
    // create_directory returns false for a folder that already exists, so the test stops here
    // instead of working in, and filling, a folder it did not make.
    ASSERT_TRUE(fsys::create_directory(root_));
    fsys::create_directory(root_ / "sub");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test reads its size.
    std::ofstream(root_ / "file.txt") << "twelve bytes";
    std::ofstream(root_ / "sub" / "inner.txt") << "inner";
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner rights are given back first, since a test may leave a file read-only and some
    // platforms refuse to delete such a file. Errors go to ignored, so cleaning up does not fail a
    // test.
    for (const auto& entry : fsys::recursive_directory_iterator(root_, ignored)) {
      fsys::permissions(entry.path(), fsys::perms::owner_all, fsys::perm_options::add, ignored);
    }
    fsys::remove_all(root_, ignored);
  }

  // The native path of a name in the folder.
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

  fsys::path root_;
};

TEST_F(PlatformFilesTest, KindsAndSizes) {
  struct Case {
    const char* name;
    platform::PathKind kind;
  };
  // None of these items is a symbolic link, so both settings of follow_links must give the same
  // kind.
  for (const Case& c :
       {Case{"file.txt", platform::PathKind::kFile}, Case{"sub", platform::PathKind::kFolder},
        Case{"missing", platform::PathKind::kMissing}}) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    EXPECT_EQ(platform::GetPathKind(path.c_str(), true), c.kind);
    EXPECT_EQ(platform::GetPathKind(path.c_str(), false), c.kind);
    EXPECT_EQ(platform::PathExists(path.c_str()), c.kind != platform::PathKind::kMissing);
  }
  uint64_t size = 0;
  EXPECT_TRUE(platform::GetFileSize(Path("file.txt").c_str(), &size));
  EXPECT_EQ(size, 12u);
  // The size is reported for regular files only, so a folder fails just as a missing path does.
  EXPECT_FALSE(platform::GetFileSize(Path("sub").c_str(), &size));
  EXPECT_FALSE(platform::GetFileSize(Path("missing").c_str(), &size));
}

TEST_F(PlatformFilesTest, FolderSearchListsEveryEntryOnce) {
  std::map<std::string, platform::PathKind> listed;
  {
    platform::FolderSearch search(root_.string().c_str());
    platform::FolderEntry entry;
    while (search.Next(&entry)) {
      // emplace reports false in second when the name is already in the map, which is how an entry
      // listed twice is caught. The map also copies the name, which is valid only until the next
      // call of Next.
      EXPECT_TRUE(listed.emplace(entry.name, entry.kind).second) << entry.name;
    }
  }
  // The four are file.txt, sub, "." and "..". The file inside sub is not among them, as the search
  // does not descend.
  ASSERT_EQ(listed.size(), 4u);
  for (const char* dots : {".", ".."}) {
    ASSERT_EQ(listed.count(dots), 1u) << dots;
  }
  // A listing may leave the kind unsaid; when it says, it is right.
  for (const auto& [name, kind] : std::map<std::string, platform::PathKind>{
           {"file.txt", platform::PathKind::kFile}, {"sub", platform::PathKind::kFolder}}) {
    ASSERT_EQ(listed.count(name), 1u) << name;
    if (listed[name] != platform::PathKind::kMissing) {
      EXPECT_EQ(listed[name], kind) << name;
    }
  }
  // Opening a search on a folder that does not exist reports nothing by itself; the first Next
  // returns false.
  platform::FolderSearch missing(Path("missing").c_str());
  platform::FolderEntry entry;
  EXPECT_FALSE(missing.Next(&entry));
}

TEST_F(PlatformFilesTest, MovesRenameButNeverReplace) {
  EXPECT_TRUE(platform::MovePath(Path("file.txt").c_str(), Path("moved.txt").c_str()));
  EXPECT_FALSE(fsys::exists(root_ / "file.txt"));
  EXPECT_EQ(fsys::file_size(root_ / "moved.txt"), 12u);
  // A folder moves together with its contents, so inner.txt is found under the new name.
  EXPECT_TRUE(platform::MovePath(Path("sub").c_str(), Path("folder").c_str()));
  EXPECT_TRUE(fsys::exists(root_ / "folder" / "inner.txt"));
  // Onto an existing file the move fails and both stay as they were.
  EXPECT_FALSE(platform::MovePath(Path("moved.txt").c_str(),
                                  (root_ / "folder" / "inner.txt").string().c_str()));
  // The two files differ in length, 12 bytes against 5 for "inner", so the sizes show that neither
  // replaced the other.
  EXPECT_EQ(fsys::file_size(root_ / "moved.txt"), 12u);
  EXPECT_EQ(fsys::file_size(root_ / "folder" / "inner.txt"), 5u);
  EXPECT_FALSE(platform::MovePath(Path("missing").c_str(), Path("other").c_str()));
}

TEST_F(PlatformFilesTest, RemovalsRefuseReadOnlyFilesAndFullFolders) {
  // The folder still holds inner.txt, and RemoveFolder takes only empty ones.
  EXPECT_FALSE(platform::RemoveFolder(Path("sub").c_str()));
  EXPECT_TRUE(fsys::exists(root_ / "sub" / "inner.txt"));

  const fsys::path locked = root_ / "sub" / "inner.txt";
  // All three write bits must go, because on POSIX a file with any write bit left does not count
  // as read-only.
  fsys::permissions(locked,
                    fsys::perms::owner_write | fsys::perms::group_write | fsys::perms::others_write,
                    fsys::perm_options::remove);
  EXPECT_FALSE(platform::RemoveFile(locked.string().c_str()));
  EXPECT_TRUE(fsys::exists(locked));
  // The owner's bit alone is enough to make the file removable again.
  fsys::permissions(locked, fsys::perms::owner_write, fsys::perm_options::add);
  EXPECT_TRUE(platform::RemoveFile(locked.string().c_str()));
  EXPECT_FALSE(fsys::exists(locked));

  // The call that was refused at the start now succeeds, since its only file is gone.
  EXPECT_TRUE(platform::RemoveFolder(Path("sub").c_str()));
  EXPECT_FALSE(fsys::exists(root_ / "sub"));
  EXPECT_TRUE(platform::RemoveFile(Path("file.txt").c_str()));
  // Removing the same item a second time is reported as a failure, for the file and for the folder
  // below.
  EXPECT_FALSE(platform::RemoveFile(Path("file.txt").c_str()));
  EXPECT_FALSE(platform::RemoveFolder(Path("sub").c_str()));
}

}  // namespace
