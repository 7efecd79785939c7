// Windows file and folder services: GetFileAttributes, FindFirstFile and
// FindNextFile, MoveFile, DeleteFile and RemoveDirectory. A reparse point
// (a symbolic link or junction) is the link kind; following it opens the
// target and reads its attributes there.
#include <windows.h>

#include <cstring>

#include "platform/files.h"

namespace platform {

namespace {

PathKind KindOfAttributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::kOther;
  return PathKind::kFile;
}

// Reads the attributes and size of what `path` finally names, links
// followed. Returns false when that cannot be opened (a dangling link).
bool ReadTargetInformation(const char* path, BY_HANDLE_FILE_INFORMATION* information) {
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool read = GetFileInformationByHandle(file, information) != 0;
  CloseHandle(file);
  return read;
}

// The state of one folder search, on the process heap like the state the
// operating system keeps for it.
struct SearchState {
  HANDLE find;
  bool pending;  // data holds an entry that Next has not returned yet
  WIN32_FIND_DATAA data;
};

}  // namespace

PathKind GetPathKind(const char* path, bool follow_links) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return KindOfAttributes(attributes);
  if (!follow_links) return PathKind::kLink;
  BY_HANDLE_FILE_INFORMATION target;
  if (!ReadTargetInformation(path, &target)) return PathKind::kMissing;
  return KindOfAttributes(target.dwFileAttributes);
}

bool PathExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool GetFileSize(const char* path, uint64_t* size) {
  BY_HANDLE_FILE_INFORMATION target;
  if (!ReadTargetInformation(path, &target) ||
      KindOfAttributes(target.dwFileAttributes) != PathKind::kFile) {
    return false;
  }
  *size = (static_cast<uint64_t>(target.nFileSizeHigh) << 32) | target.nFileSizeLow;
  return true;
}

bool MovePath(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

bool RemoveFile(const char* path) {
  // A link to a folder is removed as a folder entry; its target stays.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ==
          (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    return RemoveDirectoryA(path) != 0;
  }
  return DeleteFileA(path) != 0;
}

bool RemoveFolder(const char* path) { return RemoveDirectoryA(path) != 0; }

FolderSearch::FolderSearch(const char* folder) : handle_(nullptr) {
  const std::size_t length = std::strlen(folder);
  const bool separated = length > 0 && (folder[length - 1] == '\\' || folder[length - 1] == '/');
  const HANDLE heap = GetProcessHeap();
  char* pattern = static_cast<char*>(HeapAlloc(heap, 0, length + 3));
  if (pattern == nullptr) return;
  std::memcpy(pattern, folder, length);
  std::size_t end = length;
  if (!separated) pattern[end++] = kPathSeparator;
  pattern[end++] = '*';
  pattern[end] = '\0';
  SearchState* state = static_cast<SearchState*>(HeapAlloc(heap, 0, sizeof(SearchState)));
  if (state != nullptr) {
    state->find = FindFirstFileA(pattern, &state->data);
    state->pending = true;
    if (state->find == INVALID_HANDLE_VALUE) {
      HeapFree(heap, 0, state);
    } else {
      handle_ = state;
    }
  }
  HeapFree(heap, 0, pattern);
}

FolderSearch::~FolderSearch() {
  if (handle_ == nullptr) return;
  SearchState* state = static_cast<SearchState*>(handle_);
  FindClose(state->find);
  HeapFree(GetProcessHeap(), 0, state);
}

bool FolderSearch::Next(FolderEntry* entry) {
  if (handle_ == nullptr) return false;
  SearchState* state = static_cast<SearchState*>(handle_);
  if (!state->pending && FindNextFileA(state->find, &state->data) == 0) return false;
  state->pending = false;
  const DWORD attributes = state->data.dwFileAttributes;
  entry->name = state->data.cFileName;
  entry->kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? PathKind::kLink
                                                                 : KindOfAttributes(attributes);
  return true;
}

}  // namespace platform
