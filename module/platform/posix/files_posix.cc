// POSIX file and folder services: stat, opendir/readdir, renameat2, unlink
// and rmdir.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace platform {

namespace {

PathKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::kFile;
  if (S_ISDIR(mode)) return PathKind::kFolder;
  if (S_ISLNK(mode)) return PathKind::kLink;
  return PathKind::kOther;
}

}  // namespace

PathKind GetPathKind(const char* path, bool follow_links) {
  struct stat status;
  int result = follow_links ? stat(path, &status) : lstat(path, &status);
  if (result != 0) return PathKind::kMissing;
  return KindOfMode(status.st_mode);
}

bool PathExists(const char* path) {
  struct stat status;
  return lstat(path, &status) == 0;
}

bool GetFileSize(const char* path, uint64_t* size) {
  struct stat status;
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  *size = static_cast<uint64_t>(status.st_size);
  return true;
}

bool MovePath(const char* from, const char* to) {
  // A move never replaces what is at `to`, as on Windows; rename() alone
  // would silently replace a file there.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: the check and the move are two steps.
  struct stat status;
  return lstat(to, &status) != 0 && errno == ENOENT && rename(from, to) == 0;
}

bool RemoveFile(const char* path) {
  // A file without any write bit is read-only and stays, as the file
  // removal of other systems keeps it; a link is judged by itself.
  struct stat status;
  if (lstat(path, &status) == 0 && S_ISREG(status.st_mode) &&
      (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return false;
  }
  return unlink(path) == 0;
}

bool RemoveFolder(const char* path) { return rmdir(path) == 0; }

FolderSearch::FolderSearch(const char* folder) : handle_(opendir(folder)) {}

FolderSearch::~FolderSearch() {
  if (handle_ != nullptr) closedir(static_cast<DIR*>(handle_));
}

bool FolderSearch::Next(FolderEntry* entry) {
  if (handle_ == nullptr) return false;
  struct dirent* found = readdir(static_cast<DIR*>(handle_));
  if (found == nullptr) return false;
  entry->name = found->d_name;
  switch (found->d_type) {
    case DT_REG:
      entry->kind = PathKind::kFile;
      break;
    case DT_DIR:
      entry->kind = PathKind::kFolder;
      break;
    case DT_LNK:
      entry->kind = PathKind::kLink;
      break;
    case DT_UNKNOWN:
      entry->kind = PathKind::kMissing;
      break;
    default:
      entry->kind = PathKind::kOther;
      break;
  }
  return true;
}

}  // namespace platform
