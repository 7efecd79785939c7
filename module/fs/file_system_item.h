// Files and folders named by path: VOKFileSystemItem (any path),
// VOKFileSpecification (a path that is not a folder), VOKFolderSpecification
// (a path that is not a file), and VOKFileSystemItemList for folder listings.
// Paths use the platform's separator (platform::kPathSeparator); a folder's
// path may or may not end in it. Operating-system failures are reported only
// as false results.
#ifndef QUORVANE_MODULE_FS_FILE_SYSTEM_ITEM_H_
#define QUORVANE_MODULE_FS_FILE_SYSTEM_ITEM_H_

#include <cstdint>

#include "foundation/exception.h"
#include "foundation/object.h"
#include "foundation/vok_string.h"
#include "platform/files.h"

class VOKFileSpecification;
class VOKFolderSpecification;
class VOKFileSystemItemList;

class VOKFileSystemItem : public VOKObject {
 public:
  // Raised by VOKFileSpecification for a path that is an existing folder.
  class IsNotAFile;
  // Raised by VOKFolderSpecification for a path that is an existing file.
  class IsNotAFolder;

  // Decides from a listing entry whether ListContents keeps it.
  using Filter = bool (*)(const platform::FolderEntry& entry);

  VOKFileSystemItem();
  VOKFileSystemItem(const VOKFileSystemItem& other);
  explicit VOKFileSystemItem(const VOKString& path);
  VOKFileSystemItem& operator=(const VOKFileSystemItem& other);
  ~VOKFileSystemItem() override;

  const VOKString& Path() const { return path_; }

  // True iff the path names a regular file (links followed); false for an
  // empty path. Trailing separators are ignored.
  virtual bool IsFile() const;
  // The same answer as IsFile.
  virtual bool IsRegularFile() const;
  // Always false.
  virtual bool IsOtherKind() const;
  // True iff the path names a folder (links followed); false for an empty
  // path. Trailing separators are ignored.
  virtual bool IsFolder() const;
  // The path as a file or folder; raise IsNotAFile / IsNotAFolder.
  virtual VOKFileSpecification AsFile() const;
  virtual VOKFolderSpecification AsFolder() const;
  // Moves the item to target's path. Returns true iff the move succeeded; it
  // is tried only when the target does not exist, this item exists and the
  // target's parent folder exists. This item keeps its old path.
  virtual bool MoveTo(const VOKFileSystemItem& target);
  // Moves the item to newName inside its parent folder; returns true iff it
  // existed and the move succeeded. This item keeps its old path.
  virtual bool Rename(const VOKString& newName);
  // A plain item deletes nothing and returns false.
  virtual bool Delete();
  // The folder `levels` separators back from the end of the path: the path
  // up to (not including) the levels-th separator from the end, or the whole
  // path when it has fewer separators; the root folder when that separator
  // begins the path. May raise IsNotAFolder.
  virtual VOKFolderSpecification ParentFolder(std::uint32_t levels) const;

  // False for an empty path; otherwise whether the operating system reports
  // a status for the path (any kind of item).
  bool Exists() const;
  // The path, with a separator appended when it names a folder and does not
  // end in one.
  VOKString PathWithSeparator() const;
  // Appends to list an item for every entry of this folder (but "." and
  // ".."), in the operating system's order, whose path is PathWithSeparator
  // followed by the entry's name. With a filter, only entries it accepts.
  void ListContents(VOKFileSystemItemList& list, Filter filter = nullptr) const;

 protected:
  VOKString path_;
};

class VOKFileSystemItem::IsNotAFile : public VOKException {
 public:
  ~IsNotAFile() override;
};

class VOKFileSystemItem::IsNotAFolder : public VOKException {
 public:
  ~IsNotAFolder() override;
};

class VOKFileSpecification : public VOKFileSystemItem {
 public:
  // Raises IsNotAFile when the path is an existing folder; a path that does
  // not exist is accepted.
  explicit VOKFileSpecification(const VOKString& path);
  ~VOKFileSpecification() override;

  // Removes the file; true on success. A read-only file stays.
  bool Delete() override;
  // The file's size in bytes (low 32 bits); 0 when its status cannot be read.
  std::uint32_t Size() const;
};

class VOKFolderSpecification : public VOKFileSystemItem {
 public:
  // Raises IsNotAFolder when the path is an existing file; a path that does
  // not exist is accepted.
  explicit VOKFolderSpecification(const VOKString& path);
  ~VOKFolderSpecification() override;

  // Deletes every entry of the folder, folders recursively (symbolic links
  // are removed, never followed, and a path that is itself a link is removed
  // as one), then the folder itself. Stops at the first
  // subfolder that cannot be deleted. Returns false when the folder could not
  // be removed, otherwise the result of the last entry's deletion.
  bool Delete() override;
};

// The items of a folder listing, each a copy with its own path.
class VOKFileSystemItemList : public VOKObject {
 public:
  VOKFileSystemItemList();
  VOKFileSystemItemList(const VOKFileSystemItemList&) = delete;
  VOKFileSystemItemList& operator=(const VOKFileSystemItemList&) = delete;
  ~VOKFileSystemItemList() override;

  std::uint32_t Count() const { return count_; }
  // The item at position i; a position at or beyond Count() first grows the
  // list to i + 1 with empty items.
  VOKFileSystemItem& At(std::uint32_t i);
  // Inserts a copy of item before position; a position beyond the end
  // appends.
  void Insert(const VOKFileSystemItem& item, std::uint32_t position = 0xFFFFFFFF);

 private:
  // Makes room for at least n item pointers.
  void Reserve(std::uint32_t n);

  VOKFileSystemItem** items_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
};

#endif  // QUORVANE_MODULE_FS_FILE_SYSTEM_ITEM_H_
