// URL paths: decoding, confinement to the document root, path prefixes and
// content types.
#ifndef VOKHOST_SITE_PATHS_H_
#define VOKHOST_SITE_PATHS_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokhost {

// Decodes the path part of a request target. Returns the decoded path, which
// starts with '/' and has no repeated '/', iff it holds no NUL byte, no
// backslash and no "." or ".." segment (after percent-decoding).
std::optional<std::string> DecodeUrlPath(std::string_view raw);

// Maps a decoded URL path onto the file system under root (itself canonical).
// Returns the canonical path iff it exists and lies inside root after every
// symbolic link is resolved.
std::optional<std::filesystem::path> ResolveUnderRoot(const std::filesystem::path& root,
                                                      std::string_view path);

// True iff path lies under prefix. A prefix ending in '/' also covers the
// path without that slash ("/admin/" covers "/admin").
bool PathHasPrefix(std::string_view path, std::string_view prefix);

// The longest of prefixes that covers path, or "/" when none does.
std::string RegionFor(std::string_view path, const std::vector<std::string>& prefixes);

// The Content-Type of a static file, from its extension (case ignored).
std::string_view ContentTypeFor(const std::filesystem::path& file);

// True iff file names a page: its extension is .html or .htm (case ignored).
bool IsPageFile(const std::filesystem::path& file);

}  // namespace vokhost

#endif  // VOKHOST_SITE_PATHS_H_
