// File and folder services of the operating system: item status, folder
// listing, move and removal. Paths are NUL-terminated byte texts in the
// platform's own form; every failure is reported as a false result.
#ifndef QUORVANE_MODULE_PLATFORM_FILES_H_
#define QUORVANE_MODULE_PLATFORM_FILES_H_

#include <cstdint>

namespace platform {

// The separator between the parts of a path. Every path rule of the file
// system items speaks of this one byte.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

enum class PathKind {
  kMissing,  // the status cannot be read
  kFile,     // a regular file
  kFolder,   // a directory
  kLink,     // a symbolic link, when links are not followed
  kOther,    // anything else: device, socket, pipe
};

// Returns the kind of the item at `path`. With `follow_links` a symbolic
// link answers for its target; without, a link is kLink.
PathKind GetPathKind(const char* path, bool follow_links);

// Returns true iff the operating system reports a status for `path` itself
// (a dangling symbolic link exists).
bool PathExists(const char* path);

// Returns true iff `path` names a regular file whose size could be read;
// the size is then stored in `size`.
bool GetFileSize(const char* path, uint64_t* size);

// Moves (renames) `from` to `to`; true on success.
bool MovePath(const char* from, const char* to);

// Removes a file (or a symbolic link, not its target); true on success. A
// read-only file (on POSIX: one without any write bit) is not removed.
bool RemoveFile(const char* path);

// Removes an empty folder; true on success.
bool RemoveFolder(const char* path);

// What a folder listing tells about one entry before any status is read.
struct FolderEntry {
  const char* name;  // the entry's name, without the folder's path
  PathKind kind;     // as the listing reports it, links not followed;
                     // kMissing when the listing does not say
};

// One pass over the entries of a folder, in the operating system's order
// ("." and ".." included). The search is closed by the destructor.
class FolderSearch {
 public:
  // Opens the search; a folder that cannot be read yields no entries.
  explicit FolderSearch(const char* folder);
  ~FolderSearch();
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;

  // Returns true and the next entry, or false when there is none. The
  // entry's name stays valid until the next call.
  bool Next(FolderEntry* entry);

 private:
  void* handle_;
};

}  // namespace platform

#endif  // QUORVANE_MODULE_PLATFORM_FILES_H_
