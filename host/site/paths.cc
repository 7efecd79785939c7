// URL path handling and file-system confinement.
#include "site/paths.h"

#include <algorithm>
#include <system_error>

#include "http/request_args.h"
#include "util/ascii.h"

namespace vokhost {

namespace {

// The extension of the file's name as path::extension() finds it (from the
// name's last dot, none for a name that starts there or is ".."), without
// building a path: every page request asks.
std::string_view Extension(const std::filesystem::path& file) {
  std::string_view name = file.native();
  // rfind gives npos when there is no '/', and npos + 1 wraps to 0, so a bare name stays whole.
  // For "x.html/" the name left is empty and has no extension.
  name.remove_prefix(name.rfind('/') + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  // The view points into file's own storage, so it holds only as long as file does.
  return name.substr(dot);
}

}  // namespace

std::optional<std::string> DecodeUrlPath(std::string_view raw) {
  if (raw.empty() || raw.front() != '/') return std::nullopt;
  // Without an escape the path decodes to itself.
  std::string escaped;
  // decoded views either raw or escaped, so escaped has to stay alive to the end of the function.
  std::string_view decoded = raw;
  if (raw.find('%') != std::string_view::npos) decoded = escaped = PercentDecode(raw, false);
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(decoded.size());
  size_t i = 0;
  // Copies segment by segment and drops repeated slashes. For "//admin//x", i goes to 2 and takes
  // "admin", then from 7 to 9 and takes "x", which gives "/admin/x".
  while (i < decoded.size()) {
    while (i < decoded.size() && decoded[i] == '/') ++i;
    size_t end = decoded.find('/', i);
    if (end == std::string::npos) end = decoded.size();
    std::string_view segment = decoded.substr(i, end - i);
    // The check runs on decoded text, so "%2e%2e" is refused like "..". Names such as "..x" pass.
    if (segment == "." || segment == "..") return std::nullopt;
    if (!segment.empty()) {
      out.push_back('/');
      out.append(segment);
    }
    i = end;
  }
  // The loop drops a trailing slash, which tells a folder from a file, so it is put back once. "/"
  // itself has no segment and becomes "/" here.
  if (out.empty() || decoded.back() == '/') out.push_back('/');
  return out;
}

std::optional<std::filesystem::path> ResolveUnderRoot(const std::filesystem::path& root,
                                                      std::string_view path) {
  std::error_code ec;
  // relative_path() takes off the leading '/'. Joined with an absolute path, operator/ would
  // discard root and give the path alone.
  std::filesystem::path candidate = root / std::filesystem::path(path).relative_path();
  std::filesystem::path resolved = std::filesystem::canonical(candidate, ec);
  if (ec) return std::nullopt;
  // Compares whole components, not characters, so with root "/srv/site" a file under "/srv/site2"
  // is refused. root itself is accepted.
  auto mismatch = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  if (mismatch.first != root.end()) return std::nullopt;
  return resolved;
}

bool PathHasPrefix(std::string_view path, std::string_view prefix) {
  if (path.substr(0, prefix.size()) == prefix) return true;
  // The size check keeps the prefix "/" from covering an empty path.
  return prefix.size() > 1 && prefix.back() == '/' && path == prefix.substr(0, prefix.size() - 1);
}

std::string RegionFor(std::string_view path, const std::vector<std::string>& prefixes) {
  const std::string* best = nullptr;
  for (const std::string& prefix : prefixes) {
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
  std::string_view ext = Extension(file);
  // An empty extension matches no entry, since each entry starts with a dot.
  for (const Entry& entry : kTypes) {
    if (EqualsIgnoreAsciiCase(entry.ext, ext)) return entry.type;
  }
  return "application/octet-stream";
}

bool IsPageFile(const std::filesystem::path& file) {
  std::string_view ext = Extension(file);
  return EqualsIgnoreAsciiCase(ext, ".html") || EqualsIgnoreAsciiCase(ext, ".htm");
}

}  // namespace vokhost
