// URL path handling and file-system confinement.
#include "site/paths.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "http/request_args.h"

namespace vokhost {

namespace {

// Turns a URL's path into a file below the document root, and sorts paths by prefix and by
// extension. DecodeUrlPath comes first and works on the text alone; ResolveUnderRoot then asks the
// file system, following links before it compares the result with root. The prefix functions
// expect decoded paths and compare them with capitals as they stand. No function keeps state
// between calls.
std::string LowerExtension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

std::optional<std::string> DecodeUrlPath(std::string_view raw) {
  if (raw.empty() || raw.front() != '/') return std::nullopt;
  // Decoded before the segments are looked at, so "/a/%2e%2e/b" is judged as "/a/../b" and
  // refused.
  std::string decoded = PercentDecode(raw, false);
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(decoded.size());
  size_t i = 0;
  // Each round skips a run of slashes and copies one segment: "//admin//x" gives "/admin", then
  // "/x".
  while (i < decoded.size()) {
    while (i < decoded.size() && decoded[i] == '/') ++i;
    size_t end = decoded.find('/', i);
    if (end == std::string::npos) end = decoded.size();
    std::string_view segment(decoded.data() + i, end - i);
    if (segment == "." || segment == "..") return std::nullopt;
    if (!segment.empty()) {
      out.push_back('/');
      out.append(segment);
    }
    i = end;
  }
  // The loop drops a trailing slash, which marks a folder, so it is put back. A path of slashes
  // only becomes "/".
  if (out.empty() || decoded.back() == '/') out.push_back('/');
  return out;
}

std::optional<std::filesystem::path> ResolveUnderRoot(const std::filesystem::path& root,
                                                      std::string_view path) {
  std::error_code ec;
  // Joining an absolute path would replace root, so the leading slash goes first.
  std::filesystem::path candidate = root / std::filesystem::path(path).relative_path();
  std::filesystem::path resolved = std::filesystem::canonical(candidate, ec);
  if (ec) return std::nullopt;
  // Compares whole path components: with root "/srv/site", "/srv/site2/x" differs at the second
  // one.
  auto mismatch = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  if (mismatch.first != root.end()) return std::nullopt;
  return resolved;
}

bool PathHasPrefix(std::string_view path, std::string_view prefix) {
  if (path.substr(0, prefix.size()) == prefix) return true;
  // The size check keeps "/" from covering an empty path.
  return prefix.size() > 1 && prefix.back() == '/' && path == prefix.substr(0, prefix.size() - 1);
}

std::string RegionFor(std::string_view path, const std::vector<std::string>& prefixes) {
  const std::string* best = nullptr;
  for (const std::string& prefix : prefixes) {
    // Only a longer prefix replaces the best one, so the order of the list does not matter.
    if (PathHasPrefix(path, prefix) && (best == nullptr || prefix.size() > best->size())) {
      best = &prefix;
    }
  }
  return best ? *best : std::string("/");
}

std::string_view ContentTypeFor(const std::filesystem::path& file) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".pdf", "application/pdf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".zip", "application/zip"},
  };
  std::string ext = LowerExtension(file);
  for (const Entry& entry : kTypes) {
    if (entry.ext == ext) return entry.type;
  }
  return "application/octet-stream";
}

bool IsPageFile(const std::filesystem::path& file) {
  std::string ext = LowerExtension(file);
  return ext == ".html" || ext == ".htm";
}

}  // namespace vokhost
