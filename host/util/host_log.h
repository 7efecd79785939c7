// The host's own log: module log lines, error reports, start-up messages.
#ifndef VOKHOST_UTIL_HOST_LOG_H_
#define VOKHOST_UTIL_HOST_LOG_H_

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace vokhost {

// Thread-safe. Each line carries a UTC time stamp and its source; control
// characters in the text are written as escapes so one call is one line.
class HostLog {
 public:
  HostLog() = default;
  ~HostLog();
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  // Opens (appending) the log file; without one, lines go to stderr.
  bool Open(const std::filesystem::path& file, std::string* error);
  // Opens the file's path afresh (after a log rotation moved it away); the
  // old file stays in use when that fails.
  bool Reopen(std::string* error);
  // Also copy every line to stderr.
  void set_echo(bool echo) { echo_ = echo; }
  void Write(std::string_view source, std::string_view text);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  bool echo_ = false;
};

// Text safe for one log line: control bytes and backslash escaped.
std::string EscapeForLog(std::string_view text);

// The current UTC time as "2026-12-21T23:59:59Z".
std::string UtcTimestamp();

}  // namespace vokhost

#endif  // VOKHOST_UTIL_HOST_LOG_H_
