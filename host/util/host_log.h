// The host's own log: module log lines, error reports, start-up messages.
#ifndef VOKHOST_UTIL_HOST_LOG_H_
#define VOKHOST_UTIL_HOST_LOG_H_

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/log_file.h"
#include "util/mutex.h"

namespace vokhost {

// Thread-safe. Each line carries a UTC time stamp and its source; control
// characters in the text are written as escapes so one call is one line.
// Each line is written whole with one write(2) or not at all: a line the
// disk takes only part of is cut off again. Lines that cannot be written are
// counted; the first failure is reported once on stderr, and the count goes
// into the log when it can be written again.
class HostLog {
 public:
  using WriteFn = ssize_t (*)(int fd, const void* data, size_t size);

  HostLog() = default;
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  // Opens (appending) the log file; without one, lines go to stderr.
  bool Open(const std::filesystem::path& file, std::string* error) {
    return file_.Open(file, error);
  }
  // Opens the file's path afresh (after a log rotation moved it away); the
  // old file stays in use when that fails.
  bool Reopen(std::string* error) { return file_.Reopen(error); }
  // Also copy every line to stderr.
  void set_echo(bool echo) { echo_ = echo; }
  void Write(std::string_view source, std::string_view text) EXCLUDES(mutex_);

  // Lines that could not be written, since the start.
  uint64_t lost_lines() const { return lost_total_.load(std::memory_order_relaxed); }

  // Tests replace write(2) to make the disk fail.
  void set_write_for_test(WriteFn write) { write_ = write; }

 private:
  // Set before the log is shared between threads.
  bool echo_ = false;
  WriteFn write_ = &::write;

  LogFile file_{"log"};
  Mutex mutex_;                           // one writer of the file at a time
  uint64_t lost_ GUARDED_BY(mutex_) = 0;  // lines not written since the last one that was
  std::atomic<uint64_t> lost_total_{0};
};

// Appends line to fd with one write; a part the file took is cut off again,
// so that the file never holds a torn line. Returns true iff all of it was
// written. The caller must be the file's only writer at the time.
bool WriteWholeLine(int fd, std::string_view line, HostLog::WriteFn write = &::write);

// Text safe for one log line: control bytes and backslash escaped.
std::string EscapeForLog(std::string_view text);

// The current UTC time as "2026-12-21T23:59:59Z".
std::string UtcTimestamp();

}  // namespace vokhost

#endif  // VOKHOST_UTIL_HOST_LOG_H_
