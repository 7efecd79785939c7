// The HTTP request and response as the site handler sees them, independent
// of the server library.
#ifndef VOKHOST_HTTP_TYPES_H_
#define VOKHOST_HTTP_TYPES_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vokhost {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as received ("/a%20b.html?x=1")
  std::string protocol = "HTTP/1.1";
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string remote_addr = "127.0.0.1";
  int remote_port = 0;
  std::string server_addr = "127.0.0.1";
  int server_port = 0;

  // The first header named name (lower case), or null.
  const std::string* Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return &v;
    }
    return nullptr;
  }
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is the server's
  std::string body;
  // A static file to send as the body instead of `body`.
  std::optional<std::filesystem::path> file;
  uint64_t file_size = 0;
  // For the access log.
  std::string user;
  // Set on the host's error pages (ErrorPage): the heading as plain text and
  // the reports as HTML, both in `error_charset`, so that a site can lay
  // them out in a template of its own.
  std::string error_heading;
  std::string error_reports;
  bool error_latin1 = false;
};

}  // namespace vokhost

#endif  // VOKHOST_HTTP_TYPES_H_
