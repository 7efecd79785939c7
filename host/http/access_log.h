// The access log, one line per answered request in the combined log format.
#ifndef VOKHOST_HTTP_ACCESS_LOG_H_
#define VOKHOST_HTTP_ACCESS_LOG_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/log_file.h"

namespace vokhost {

struct AccessEntry {
  std::string_view remote_addr;
  std::string_view user;  // empty: "-"
  std::string_view method;
  std::string_view target;
  std::string_view protocol;
  int status = 0;
  uint64_t bytes = 0;
  std::string_view referer;
  std::string_view user_agent;
};

// Formats one combined-log-format line (with its newline). Quotes, control
// bytes and backslashes in the request fields are escaped.
std::string FormatAccessLine(const AccessEntry& entry, std::time_t when);

// Thread-safe: each line goes out in one write() to a file opened for
// appending, so lines of concurrent requests never interleave.
class AccessLog {
 public:
  AccessLog() = default;
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Opens (appending) the file; once open, a second call swaps the file in
  // place while other threads write.
  bool Open(const std::filesystem::path& file, std::string* error) {
    return file_.Open(file, error);
  }
  // Opens the file's path afresh (after a log rotation moved it away).
  bool Reopen(std::string* error) { return file_.Reopen(error); }
  void Write(const AccessEntry& entry);

 private:
  LogFile file_{"access log"};
};

}  // namespace vokhost

#endif  // VOKHOST_HTTP_ACCESS_LOG_H_
