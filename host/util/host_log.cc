// Host log writer.
#include "util/host_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace vokhost {

// Builds one escaped, time-stamped line and appends it to the log file, or to stderr while no file
// is open. WriteWholeLine does the append, takes back a part that fitted and leaves the cause in
// errno. The mutex covers both the write and the loss count, since cutting a torn line off is only
// right with one writer. After a loss, the next call first tries to log the count.
void HostLog::Write(std::string_view source, std::string_view text) {
  std::string line =
      UtcTimestamp() + " [" + EscapeForLog(source) + "] " + EscapeForLog(text) + "\n";
  MutexLock lock(&mutex_);
  int fd = file_.fd();
  if (fd < 0) {
    WriteWholeLine(STDERR_FILENO, line);
    return;
  }
  if (lost_ > 0) {
    std::string note = UtcTimestamp() + " [vokhost] " + std::to_string(lost_) +
                       " lines could not be written to this log\n";
    if (WriteWholeLine(fd, note, write_)) lost_ = 0;
  }
  // A note that failed leaves lost_ above 0, so this line is counted as lost without being tried.
  if (lost_ > 0 || !WriteWholeLine(fd, line, write_)) {
    lost_total_.fetch_add(1, std::memory_order_relaxed);
    if (lost_++ == 0) {
      const char* reason = std::strerror(errno);
      std::string report = "vokhost: cannot write the host log " + file_.path().string() + " (" +
                           reason + "): its lines are lost until it can be written again\n";
      WriteWholeLine(STDERR_FILENO, report);
    }
  }
  if (echo_) WriteWholeLine(STDERR_FILENO, line);
}

bool WriteWholeLine(int fd, std::string_view line, HostLog::WriteFn write) {
  errno = 0;
  ssize_t written = write(fd, line.data(), line.size());
  if (written == static_cast<ssize_t>(line.size())) return true;
  int saved = errno;
  struct stat st {};
  // In an appended file the torn part is the last `written` bytes: 40 bytes taken bring a size of
  // 1040 back to 1000.
  if (written > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= written) {
    if (::ftruncate(fd, st.st_size - written) != 0) saved = errno;
  }
  // A short write sets no errno, so it is reported as a full disk.
  if (written >= 0 && saved == 0) saved = ENOSPC;
  errno = saved;
  return false;
}

std::string EscapeForLog(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\\') {
      // Doubled so that a literal \x0a in the text differs from an escaped newline.
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string UtcTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

}  // namespace vokhost
