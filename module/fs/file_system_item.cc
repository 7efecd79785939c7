// File-system items on the platform's file services.
#include "fs/file_system_item.h"

#include <cstring>

#include "foundation/memory.h"

namespace {

// Represents an item by nothing but its path and asks the platform anew on each query, so answers
// can change between two calls. Questions about kind drop trailing separators first and follow
// links, whereas deletion looks at the link itself. The file and folder classes test the kind
// once, in their constructors, and throw on a mismatch; ParentFolder, AsFile and AsFolder pass
// that exception on. Folder deletion collects the entries with ListContents in a list that owns
// copies, then removes them one by one, calling itself for subfolders.
constexpr char kSeparator = platform::kPathSeparator;

// The path without its trailing separators; a path made only of separators
// keeps one, so that the root folder stays a folder.
VOKString WithoutTrailingSeparators(const VOKString& path) {
  VOKString trimmed = path;
  // The count tells a root path from an empty one: with '/' as separator, "//" loses two and
  // becomes "/", while "" loses none and stays empty.
  if (trimmed.TrimTrailing(kSeparator) != 0 && trimmed.IsEmpty()) trimmed = VOKString(kSeparator);
  return trimmed;
}

platform::PathKind KindOf(const VOKString& path) {
  if (path.IsEmpty()) return platform::PathKind::kMissing;
  return platform::GetPathKind(WithoutTrailingSeparators(path).Text(), true);
}

}  // namespace

VOKFileSystemItem::VOKFileSystemItem() = default;

VOKFileSystemItem::VOKFileSystemItem(const VOKFileSystemItem& other) : path_(other.path_) {}

VOKFileSystemItem::VOKFileSystemItem(const VOKString& path) : path_(path) {}

VOKFileSystemItem& VOKFileSystemItem::operator=(const VOKFileSystemItem& other) {
  path_ = other.path_;
  return *this;
}

VOKFileSystemItem::~VOKFileSystemItem() = default;

bool VOKFileSystemItem::IsFile() const { return KindOf(path_) == platform::PathKind::kFile; }

bool VOKFileSystemItem::IsRegularFile() const { return IsFile(); }

bool VOKFileSystemItem::IsOtherKind() const { return false; }

bool VOKFileSystemItem::IsFolder() const { return KindOf(path_) == platform::PathKind::kFolder; }

VOKFileSpecification VOKFileSystemItem::AsFile() const { return VOKFileSpecification(path_); }

VOKFolderSpecification VOKFileSystemItem::AsFolder() const { return VOKFolderSpecification(path_); }

bool VOKFileSystemItem::MoveTo(const VOKFileSystemItem& target) {
  // The parent is looked up last, once the target is known to be free and this item to exist. That
  // lookup throws IsNotAFolder when the parent path is an existing file.
  if (target.Exists() || !Exists() || !target.ParentFolder(1).Exists()) return false;
  return platform::MovePath(path_.Text(), target.path_.Text());
}

bool VOKFileSystemItem::Rename(const VOKString& newName) {
  if (!Exists()) return false;
  // A folder named with a trailing separator is renamed like the same folder
  // without it, not moved into itself.
  VOKFileSystemItem self(WithoutTrailingSeparators(path_));
  // For "/r/a/b/" the trimmed path has the parent "/r/a", so the new name lands beside the old
  // one. With its last separator kept, the parent would come out as "/r/a/b".
  VOKString target = self.ParentFolder(1).PathWithSeparator() + newName;
  return platform::MovePath(path_.Text(), target.Text());
}

bool VOKFileSystemItem::Delete() { return false; }

// Walks back one separator per level. For "/r/a/x" and two levels the hits are at 4 and 2, and the
// first two bytes, "/r", are the result.
VOKFolderSpecification VOKFileSystemItem::ParentFolder(std::uint32_t levels) const {
  std::uint32_t found = 0;
  for (std::uint32_t level = 0; level < levels; ++level) {
    // Each search starts just before the previous hit.
    const bool nothingBefore = level > 0 && found == 0;
    // After a hit at 0, found - 1 wraps to the largest value and would restart the search at the
    // end of the path; nothingBefore is tested first so that this start is not used.
    const std::uint32_t start = level == 0 ? VOKString::kToEnd : found - 1;
    if (nothingBefore ||
        !path_.Find(kSeparator, start, VOKString::kToEnd, VOKString::kBackward, found)) {
      return VOKFolderSpecification(path_);
    }
  }
  if (levels == 0) return VOKFolderSpecification(path_);
  // The separator that begins the path is the root folder itself.
  return VOKFolderSpecification(found == 0 ? VOKString(kSeparator) : path_.Substring(0, found));
}

bool VOKFileSystemItem::Exists() const {
  return !path_.IsEmpty() && platform::PathExists(path_.Text());
}

VOKString VOKFileSystemItem::PathWithSeparator() const {
  // The length is passed because kSeparator is a single character without a terminator.
  if (!IsFolder() || path_.EndsWith(&kSeparator, 1, 0)) return path_;
  return path_ + VOKString(kSeparator);
}

void VOKFileSystemItem::ListContents(VOKFileSystemItemList& list, Filter filter) const {
  const VOKString folder = PathWithSeparator();
  platform::FolderSearch search(folder.Text());
  platform::FolderEntry entry;
  while (search.Next(&entry)) {
    // Both names are dropped before the filter sees them. Deletion relies on this, since following
    // them would lead back into the same folder or up to its parent.
    if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) continue;
    if (filter != nullptr && !filter(entry)) continue;
    list.Insert(VOKFileSystemItem(folder + entry.name));
  }
}

VOKFileSystemItem::IsNotAFile::~IsNotAFile() = default;

VOKFileSystemItem::IsNotAFolder::~IsNotAFolder() = default;

VOKFileSpecification::VOKFileSpecification(const VOKString& path) : VOKFileSystemItem(path) {
  // During construction the virtual call reaches the base class's version, not an override in a
  // class derived from this one. A throw here means that no object comes into being.
  if (IsFolder()) throw IsNotAFile();
}

VOKFileSpecification::~VOKFileSpecification() = default;

bool VOKFileSpecification::Delete() { return platform::RemoveFile(path_.Text()); }

std::uint32_t VOKFileSpecification::Size() const {
  std::uint64_t size = 0;
  if (!platform::GetFileSize(path_.Text(), &size)) return 0;
  return static_cast<std::uint32_t>(size);
}

VOKFolderSpecification::VOKFolderSpecification(const VOKString& path) : VOKFileSystemItem(path) {
  if (IsFile()) throw IsNotAFolder();
}

VOKFolderSpecification::~VOKFolderSpecification() = default;

bool VOKFolderSpecification::Delete() {
  // A link to a folder is removed as a link; what it points to stays.
  const VOKString self = WithoutTrailingSeparators(path_);
  if (platform::GetPathKind(self.Text(), false) == platform::PathKind::kLink) {
    return platform::RemoveFile(self.Text());
  }
  VOKFileSystemItemList contents;
  // The listing is complete before the first removal, so deleting does not disturb a running
  // search.
  ListContents(contents);
  bool result = true;
  for (std::uint32_t i = 0; i < contents.Count(); ++i) {
    const VOKString& entry = contents.At(i).Path();
    // Links are judged by themselves: a link to a folder is removed, and
    // what it points to is left alone.
    const platform::PathKind kind = platform::GetPathKind(entry.Text(), false);
    if (kind == platform::PathKind::kFile || kind == platform::PathKind::kLink) {
      result = platform::RemoveFile(entry.Text());
    } else if (kind == platform::PathKind::kFolder) {
      result = VOKFolderSpecification(entry).Delete();
      if (!result) break;
    }
  }
  // This also runs after the loop was left early. The result holds the latest entry's outcome, so
  // an earlier file that stayed is reported through the folder's own removal failing.
  if (!platform::RemoveFolder(PathWithSeparator().Text())) return false;
  return result;
}

VOKFileSystemItemList::VOKFileSystemItemList() = default;

VOKFileSystemItemList::~VOKFileSystemItemList() {
  // The items come from new and the pointer array from Allocate, so each is given back in its own
  // way.
  for (std::uint32_t i = 0; i < count_; ++i) delete items_[i];
  Release(items_);
}

VOKFileSystemItem& VOKFileSystemItemList::At(std::uint32_t i) {
  if (i >= count_) {
    Reserve(i + 1);
    while (count_ <= i) {
      // The count goes up after each new item, so if an allocation throws, the destructor meets
      // valid pointers alone.
      items_[count_] = new VOKFileSystemItem();
      ++count_;
    }
  }
  return *items_[i];
}

void VOKFileSystemItemList::Insert(const VOKFileSystemItem& item, std::uint32_t position) {
  Reserve(count_ + 1);
  if (position > count_) position = count_;
  // The copy is made before anything shifts, so a failed allocation leaves the list as it was.
  VOKFileSystemItem* copy = new VOKFileSystemItem(item);
  // The two ranges overlap, hence memmove; when appending, zero pointers move.
  std::memmove(items_ + position + 1, items_ + position, (count_ - position) * sizeof(*items_));
  items_[position] = copy;
  ++count_;
}

// Doubles from 8, so a need for 9 gives 16. Just the pointers are copied; the items stay where
// they are, and references returned by At outlive a growth.
void VOKFileSystemItemList::Reserve(std::uint32_t n) {
  if (n <= capacity_) return;
  std::uint32_t capacity = capacity_ == 0 ? 8 : capacity_;
  while (capacity < n) capacity *= 2;
  auto* items = static_cast<VOKFileSystemItem**>(Allocate(capacity * sizeof(*items_)));
  if (count_ != 0) std::memcpy(items, items_, count_ * sizeof(*items_));
  Release(items_);
  items_ = items;
  capacity_ = capacity;
}
