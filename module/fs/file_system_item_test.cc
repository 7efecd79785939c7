// Tests of file-system items on a temporary folder tree.
#include "fs/file_system_item.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

namespace fsys = std::filesystem;

// Runs the item classes on a real folder tree that is built anew for each fixture test, and checks
// the effects on disk with std::filesystem. Tests name entries relative to the tree with '/'; Path
// turns these names into platform paths below root_, and S and Str convert between the two string
// types. SetUp must have filled root_ before Path is used. Tests that change permissions count on
// TearDown to open the tree again before removing it. The list class is tested without a tree.
const std::string kSep(1, platform::kPathSeparator);

#ifdef _WIN32
// Why the link tests do not run on Windows.
constexpr const char* kNoLinksOnWindows =
    "the C++ library makes no symbolic links on Windows, nor does Wine";
#endif

// A fresh folder tree, removed again at the end:
//   root/a/b/c/deep.txt   root/a/note.txt   root/top.txt
class FileSystemItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fsys::path folder =
        fsys::temp_directory_path() / ("fs-items-" + std::to_string(std::random_device()()));
    // The call returns false for a folder that already exists, so a clash of random names fails
    // the test instead of mixing two trees.
    ASSERT_TRUE(fsys::create_directory(folder));
    // Set after the check, so a first setup that fails leaves the path empty, and the teardown
    // does not remove a folder that belongs to something else.
    root_ = folder.string();
    fsys::create_directories(Path("a/b/c"));
    WriteFile("a/b/c/deep.txt", "deep");
    WriteFile("a/note.txt", "note");
    WriteFile("top.txt", "twelve bytes");
  }

  void TearDown() override {
    std::error_code ignored;
    // The root is opened first, as the walk below could not enter it otherwise. Errors are ignored
    // because a test may have deleted parts of the tree.
    fsys::permissions(root_, fsys::perms::all, fsys::perm_options::add, ignored);
    for (const auto& entry : fsys::recursive_directory_iterator(root_, ignored)) {
      // The walk enters a folder when it advances past it, so a locked folder gets its permissions
      // back before it is read.
      fsys::permissions(entry.path(), fsys::perms::owner_all, fsys::perm_options::add, ignored);
    }
    fsys::remove_all(root_, ignored);
  }

  // The path of a relative name inside the tree, with the platform's separator.
  std::string Path(const std::string& relative) const {
    std::string path = root_ + kSep + relative;
    std::replace(path.begin(), path.end(), '/', platform::kPathSeparator);
    return path;
  }

  void WriteFile(const std::string& relative, const std::string& content) const {
    // The temporary stream closes at the end of the statement, so the content is written out
    // before the next call looks at the file. The parent folder must exist already.
    std::ofstream(Path(relative)) << content;
  }

  static VOKString S(const std::string& text) {
    return VOKString(text.data(), static_cast<std::uint32_t>(text.size()));
  }

  static std::string Str(const VOKString& text) { return std::string(text.Text(), text.Length()); }

  std::string root_;
};

TEST_F(FileSystemItemTest, KindsWithAndWithoutTrailingSeparator) {
  const VOKFileSystemItem folder(S(Path("a")));
  const VOKFileSystemItem folderWithSeparator(S(Path("a") + kSep));
  const VOKFileSystemItem file(S(Path("top.txt")));
  const VOKFileSystemItem missing(S(Path("missing")));
  const VOKFileSystemItem empty;
  // Both spellings must answer alike, and the one that already ends in a separator must not get a
  // second.
  for (const VOKFileSystemItem* item : {&folder, &folderWithSeparator}) {
    EXPECT_TRUE(item->IsFolder());
    EXPECT_FALSE(item->IsFile());
    EXPECT_TRUE(item->Exists());
    EXPECT_EQ(Path("a") + kSep, Str(item->PathWithSeparator()));
  }
  EXPECT_TRUE(file.IsFile());
  EXPECT_TRUE(file.IsRegularFile());
  EXPECT_FALSE(file.IsFolder());
  EXPECT_FALSE(file.IsOtherKind());
  EXPECT_EQ(Path("top.txt"), Str(file.PathWithSeparator()));
  for (const VOKFileSystemItem* item : {&missing, &empty}) {
    EXPECT_FALSE(item->Exists());
    EXPECT_FALSE(item->IsFile());
    EXPECT_FALSE(item->IsFolder());
  }
  EXPECT_TRUE(VOKFileSystemItem(S(kSep)).IsFolder());
}

TEST_F(FileSystemItemTest, SpecificationsRefuseTheOtherKind) {
  EXPECT_THROW(VOKFileSpecification(S(Path("a"))), VOKFileSystemItem::IsNotAFile);
  EXPECT_THROW(VOKFileSpecification(S(Path("a") + kSep)), VOKFileSystemItem::IsNotAFile);
  EXPECT_THROW(VOKFolderSpecification(S(Path("top.txt"))), VOKFileSystemItem::IsNotAFolder);
  EXPECT_THROW(VOKFileSystemItem(S(Path("a"))).AsFile(), VOKFileSystemItem::IsNotAFile);
  // A path where nothing exists is accepted by both classes, so they can name something that is
  // still to be created.
  EXPECT_NO_THROW(VOKFileSpecification(S(Path("new.csv"))));
  EXPECT_NO_THROW(VOKFolderSpecification(S(Path("new"))));
  EXPECT_EQ(12u, VOKFileSystemItem(S(Path("top.txt"))).AsFile().Size());
  EXPECT_EQ(0u, VOKFileSpecification(S(Path("new.csv"))).Size());
}

TEST_F(FileSystemItemTest, ParentFolderLevels) {
  struct Case {
    std::string path;
    std::uint32_t levels;
    std::string parent;
  };
  const std::string deep = Path("a/b/c/deep.txt");
  // A trailing separator counts as a level, so "x/" gives "x". A path with too few separators
  // comes back whole: "/x" has one, so two levels give "/x" again, while one level gives the root.
  // The relative paths need not exist.
  for (const Case& c :
       {Case{"name", 1, "name"}, Case{"x" + kSep, 1, "x"}, Case{deep, 1, Path("a/b/c")},
        Case{deep, 2, Path("a/b")}, Case{"x" + kSep + "y", 2, "x" + kSep + "y"},
        Case{kSep + "x", 1, kSep}, Case{kSep + "x", 2, kSep + "x"}, Case{kSep, 1, kSep}}) {
    EXPECT_EQ(c.parent, Str(VOKFileSystemItem(S(c.path)).ParentFolder(c.levels).Path()))
        << c.path << " levels " << c.levels;
  }
  // Cutting a file path to one of its parent's files fails as a folder.
  EXPECT_THROW(VOKFileSystemItem(S(Path("top.txt") + kSep + "x")).ParentFolder(1),
               VOKFileSystemItem::IsNotAFolder);
}

TEST_F(FileSystemItemTest, MoveToOnlyOntoAFreePathInAnExistingFolder) {
  VOKFileSystemItem top(S(Path("top.txt")));
  EXPECT_FALSE(top.MoveTo(VOKFileSystemItem(S(Path("a/note.txt")))));
  // An existing folder as target is refused too; the file is not moved into it.
  EXPECT_FALSE(top.MoveTo(VOKFileSystemItem(S(Path("a")))));
  EXPECT_FALSE(top.MoveTo(VOKFileSystemItem(S(Path("missing/top.txt")))));
  EXPECT_TRUE(fsys::exists(Path("top.txt")));
  // The size of 4 shows that the refused move did not put the 12 bytes of top.txt over the note.
  EXPECT_EQ(4u, VOKFileSpecification(S(Path("a/note.txt"))).Size());

  EXPECT_TRUE(top.MoveTo(VOKFileSystemItem(S(Path("a/b/moved.txt")))));
  EXPECT_FALSE(fsys::exists(Path("top.txt")));
  EXPECT_TRUE(fsys::exists(Path("a/b/moved.txt")));
  // The item keeps its old path after a move, so the second attempt looks for top.txt and finds
  // nothing.
  EXPECT_FALSE(top.MoveTo(VOKFileSystemItem(S(Path("again.txt")))));  // it is gone
}

TEST_F(FileSystemItemTest, RenameWithinTheParentFolder) {
  EXPECT_TRUE(VOKFileSystemItem(S(Path("a/note.txt"))).Rename("renamed.txt"));
  EXPECT_TRUE(fsys::is_regular_file(Path("a/renamed.txt")));
  EXPECT_TRUE(VOKFileSystemItem(S(Path("a/b") + kSep)).Rename("bee"));
  EXPECT_TRUE(fsys::is_regular_file(Path("a/bee/c/deep.txt")));
  EXPECT_FALSE(VOKFileSystemItem(S(Path("missing"))).Rename("other"));
  // Onto an existing name the move fails, as Windows's does, and both stay.
  WriteFile("a/sibling.txt", "sibling");
  EXPECT_FALSE(VOKFileSystemItem(S(Path("a/renamed.txt"))).Rename("sibling.txt"));
  // The contents differ in length, 4 and 7 bytes, so the sizes prove that neither file replaced
  // the other.
  EXPECT_EQ(4u, VOKFileSpecification(S(Path("a/renamed.txt"))).Size());
  EXPECT_EQ(7u, VOKFileSpecification(S(Path("a/sibling.txt"))).Size());
}

bool OnlyTextFiles(const platform::FolderEntry& entry) {
  const std::size_t length = std::strlen(entry.name);
  // The length test comes first, so the pointer cannot fall before the start of a short name. A
  // file named just ".txt" is not accepted.
  return length > 4 && std::strcmp(entry.name + length - 4, ".txt") == 0;
}

std::vector<std::string> ListedPaths(const VOKFileSystemItem& folder,
                                     VOKFileSystemItem::Filter filter = nullptr) {
  VOKFileSystemItemList list;
  folder.ListContents(list, filter);
  std::vector<std::string> paths;
  for (std::uint32_t i = 0; i < list.Count(); ++i) {
    paths.emplace_back(list.At(i).Path().Text(), list.At(i).Path().Length());
  }
  // The system may list entries in any order, so the paths are sorted, and the expected lists are
  // written in sorted order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST_F(FileSystemItemTest, ListContentsNamesEveryEntryButTheDotEntries) {
  // Direct entries alone: the folder c inside a/b must not appear.
  const std::vector<std::string> all = {Path("a/b"), Path("a/note.txt")};
  EXPECT_EQ(all, ListedPaths(VOKFileSystemItem(S(Path("a")))));
  EXPECT_EQ(all, ListedPaths(VOKFileSystemItem(S(Path("a") + kSep))));
  EXPECT_EQ(std::vector<std::string>{Path("a/note.txt")},
            ListedPaths(VOKFileSystemItem(S(Path("a"))), OnlyTextFiles));
  EXPECT_TRUE(ListedPaths(VOKFileSystemItem(S(Path("missing")))).empty());
}

TEST_F(FileSystemItemTest, DeleteByKind) {
  VOKFileSystemItem plain(S(Path("top.txt")));
  // The plain item refuses even though the file exists; deleting takes an object of the file or
  // folder class.
  EXPECT_FALSE(plain.Delete());
  EXPECT_TRUE(fsys::exists(Path("top.txt")));

  VOKFileSpecification file(S(Path("top.txt")));
  EXPECT_TRUE(file.Delete());
  EXPECT_FALSE(fsys::exists(Path("top.txt")));
  EXPECT_FALSE(file.Delete());

  VOKFolderSpecification folder(S(Path("a")));
  EXPECT_TRUE(folder.Delete());
  EXPECT_FALSE(fsys::exists(Path("a")));
  EXPECT_FALSE(VOKFolderSpecification(S(Path("missing"))).Delete());
}

TEST_F(FileSystemItemTest, DeleteRemovesLinksWithoutFollowingThem) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLinksOnWindows;
#endif
  fsys::create_directory(Path("outside"));
  WriteFile("outside/keep.txt", "keep");
  // The link lies inside the folder to delete and points outside it, so following it would cost
  // keep.txt.
  fsys::create_directory_symlink(Path("outside"), Path("a/link"));
  // This link has no target, so a test that follows links would call it missing. It must still be
  // removed, or its folder would not be empty.
  fsys::create_symlink(Path("nowhere"), Path("a/dangling"));
  EXPECT_TRUE(VOKFolderSpecification(S(Path("a"))).Delete());
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(Path("a"))));
  EXPECT_TRUE(fsys::exists(Path("outside/keep.txt")));
}

TEST_F(FileSystemItemTest, DeleteOfALinkToAFolderRemovesTheLinkOnly) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLinksOnWindows;
#endif
  fsys::create_directory_symlink(Path("a"), Path("link"));
  // With a trailing separator the path could resolve to the folder itself, and the delete would
  // then empty a.
  for (const std::string& path : {Path("link"), Path("link") + kSep}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(VOKFolderSpecification(S(path)).Delete());
    // The status is that of the link itself; following it would report on the folder it points to.
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(Path("link"))));
    EXPECT_TRUE(fsys::exists(Path("a/b/c/deep.txt")));
    EXPECT_TRUE(fsys::exists(Path("a/note.txt")));
    // The delete took the link away, and the second spelling needs one again.
    fsys::create_directory_symlink(Path("a"), Path("link"));
  }
}

// Entries that cannot be removed stop the recursive delete: a folder
// without write permission, and a file without any write bit, as on
// systems whose file removal refuses read-only files. Permissions do not
// stop the superuser, so as root the delete runs in a child process that
// has given up its privileges. On Windows a folder's read-only attribute
// does not protect its entries, so there only the read-only file is tried.
TEST_F(FileSystemItemTest, DeleteFailsOnAnEntryThatCannotBeRemoved) {
  // One obstacle: the entry whose permissions are cut down before the delete, those permissions,
  // and the file that must still be there afterwards.
  struct Case {
    const char* locked;
    fsys::perms perms;
    const char* stays;
  };
  const Case cases[] = {
      {"a/b/c", fsys::perms::owner_read | fsys::perms::owner_exec, "a/b/c/deep.txt"},
      {"a/note.txt", fsys::perms::owner_read | fsys::perms::group_read | fsys::perms::others_read,
       "a/note.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locked);
    // The tree is rebuilt for each case, because even a failed delete may have removed other
    // entries of a.
    TearDown();
    SetUp();
#ifdef _WIN32
    if (fsys::is_directory(Path(c.locked))) continue;
#endif
    fsys::permissions(Path(c.locked), c.perms);
    bool deleted;
#ifdef _WIN32
    deleted = VOKFolderSpecification(S(Path("a"))).Delete();
#else
    if (geteuid() != 0) {
      deleted = VOKFolderSpecification(S(Path("a"))).Delete();
    } else {
      constexpr uid_t kNobody = 65534;
      for (const auto& entry : fsys::recursive_directory_iterator(root_)) {
        // The child must own the entries. Otherwise it would fail for lack of ownership, and the
        // test would pass without the locked permissions playing any part. With lchown a link
        // itself changes owner, not its target.
        ASSERT_EQ(0, lchown(entry.path().c_str(), kNobody, kNobody));
      }
      ASSERT_EQ(0, chown(root_.c_str(), kNobody, kNobody));
      const pid_t child = fork();
      ASSERT_NE(-1, child);
      if (child == 0) {
        // The group has to change first, since a process that has given up the superuser's
        // identity may no longer change it.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        // The child reports by exit code: 1 for deleted, 0 for not deleted, and 2 above when it
        // could not change identity. Leaving through _exit skips the exit handlers inherited from
        // the test program.
        _exit(VOKFolderSpecification(S(Path("a"))).Delete() ? 1 : 0);
      }
      int status = 0;
      ASSERT_EQ(child, waitpid(child, &status, 0));
      // A child that crashed has no exit code to read, so it must not count as a failed delete.
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop root privileges to test this";
      deleted = WEXITSTATUS(status) == 1;
    }
#endif
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(fsys::exists(Path(c.stays)));
  }
}

TEST(FileSystemItemListTest, GrowsOnReadAndAppendsBeyondTheEnd) {
  VOKFileSystemItemList list;
  // Reading position 2 of an empty list creates three empty items.
  EXPECT_TRUE(list.At(2).Path().IsEmpty());
  EXPECT_EQ(3u, list.Count());
  // Position 99 is cut to 3, the end of the list. Inserting at 0 then shifts everything by one, so
  // "last" ends up at 4.
  list.Insert(VOKFileSystemItem("last"), 99);
  list.Insert(VOKFileSystemItem("first"), 0);
  ASSERT_EQ(5u, list.Count());
  EXPECT_TRUE(list.At(0).Path() == "first");
  EXPECT_TRUE(list.At(4).Path() == "last");
  // Going from 5 to 25 items takes the capacity from 8 through 16 to 32, so the earlier items must
  // survive two moves of the pointer array.
  for (int i = 0; i < 20; ++i) list.Insert(VOKFileSystemItem("more"));
  EXPECT_EQ(25u, list.Count());
  EXPECT_TRUE(list.At(4).Path() == "last");
}

}  // namespace
