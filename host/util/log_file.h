// A log file opened for appending that a log rotation can move away: the
// host log and the access log write through one.
#ifndef VOKHOST_UTIL_LOG_FILE_H_
#define VOKHOST_UTIL_LOG_FILE_H_

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/mutex.h"

namespace vokhost {

// Thread-safe. Once open, the file's descriptor stays the same: opening
// again swaps the file under it in one step (dup2), so a write on another
// thread goes to the old file or the new one, never elsewhere.
class LogFile {
 public:
  // what: how errors name the file ("access log").
  explicit LogFile(std::string_view what) : what_(what) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens (appending, creating) file. Returns false with the reason in
  // *error, the file open before (if any) still in use.
  bool Open(const std::filesystem::path& file, std::string* error) EXCLUDES(mutex_);
  // Opens the last opened path afresh. Returns true iff that worked or no
  // file was ever opened.
  bool Reopen(std::string* error) EXCLUDES(mutex_);

  // The descriptor to write lines to; -1 until a file is open.
  int fd() const { return fd_.load(std::memory_order_acquire); }
  std::filesystem::path path() const EXCLUDES(mutex_);

 private:
  const std::string what_;

  mutable Mutex mutex_;  // one Open at a time
  std::atomic<int> fd_{-1};
  std::filesystem::path path_ GUARDED_BY(mutex_);
};

}  // namespace vokhost

#endif  // VOKHOST_UTIL_LOG_FILE_H_
