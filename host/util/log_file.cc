// Opening and reopening a log file.
#include "util/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vokhost {

// Opens a log file for appending and keeps its descriptor number stable for writers. The first
// Open publishes the number in fd_; later ones, Reopen's included, put the new file under that
// same number, which is closed only here.
LogFile::~LogFile() {
  if (int fd = fd_.load(); fd >= 0) ::close(fd);
}

bool LogFile::Open(const std::filesystem::path& file, std::string* error) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    *error = "cannot open " + what_ + " " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  MutexLock lock(&mutex_);
  if (int old = fd_.load(std::memory_order_relaxed); old >= 0) {
    ::dup2(fd, old);
    ::close(fd);
  } else {
    fd_.store(fd, std::memory_order_release);
  }
  path_ = file;
  return true;
}

bool LogFile::Reopen(std::string* error) {
  // path() releases the mutex before Open takes it, as one thread cannot lock it twice.
  std::filesystem::path file = path();
  return file.empty() || Open(file, error);
}

std::filesystem::path LogFile::path() const {
  MutexLock lock(&mutex_);
  return path_;
}

}  // namespace vokhost
