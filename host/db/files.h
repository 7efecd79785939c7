// Export and import files, confined to the files folder: a path is used only
// when, with ".." and symbolic links resolved, it names a file inside it.
#ifndef VOKHOST_DB_FILES_H_
#define VOKHOST_DB_FILES_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace vokhost::db {

// Returns true and sets *resolved iff `path` (absolute, or relative to
// `folder`) resolves to an entry strictly inside `folder`.
bool ResolveInside(const std::filesystem::path& folder, std::string_view path,
                   std::filesystem::path* resolved);

// Reads a regular file of at most `limit` bytes without following a final
// symbolic link. Returns false on any failure.
bool ReadWholeFile(const std::filesystem::path& file, size_t limit, std::string* data);

// Replaces `file` by one holding `data`, written beside it first and renamed
// over it, so that a failure leaves the old file as it was. Returns false on
// any failure.
bool ReplaceFile(const std::filesystem::path& file, std::string_view data);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_FILES_H_
