// State folder set-up and the link key file.
#include "app/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vokhost {

namespace fs = std::filesystem;

// Prepares what a host keeps on disk before it starts: the folders, and secrets that are drawn
// once and read back on later starts. PrepareState must come first, as LoadStateSecret creates a
// missing file but not its folder, and it expects the paths FinishConfig has completed.
// ExportLinkKey builds on LoadStateSecret and passes its key on through the environment.
bool PrepareState(const Config& config, std::string* error) {
  std::error_code ec;
  for (const fs::path& dir : {config.state, config.files_folder, config.access_log.parent_path(),
                              config.host_log.parent_path()}) {
    if (dir.empty()) continue;
    fs::create_directories(dir, ec);
    if (ec) {
      *error = "cannot create " + dir.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

bool LockState(const fs::path& state, int* lock, std::string* error) {
  fs::path file = state / "vokhost.lock";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot open " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  int locked = ::flock(fd, LOCK_EX | LOCK_NB);
  if (locked != 0 && errno != EWOULDBLOCK) {
    *error = "cannot lock " + file.string() + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (locked != 0) {
    char holder[32] = {};
    ssize_t n = ::pread(fd, holder, sizeof holder - 1, 0);
    ::close(fd);
    std::string pid = n > 0 ? std::string(holder, strnlen(holder, n)) : "";
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    *error = "the state folder " + state.string() + " is in use by another vokhost" +
             (pid.empty() ? "" : " (process " + pid + ")") +
             ": two servers need two state folders (--state)";
    return false;
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  bool written = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) >= 0;
  (void)written;  // the id only explains a refusal; the lock holds without it
  *lock = fd;
  return true;
}

bool LoadStateSecret(const fs::path& file, unsigned char* secret, size_t size, std::string* warning,
                     std::string* error) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (getrandom(secret, size, 0) != static_cast<ssize_t>(size)) {
      *error = "cannot draw a random secret for " + file.string();
      return false;
    }
    // O_EXCL lets only one of two processes starting together create the file. The other gets
    // EEXIST and reads the winner's secret below, over the one it drew.
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      bool ok = ::write(fd, secret, size) == static_cast<ssize_t>(size);
      // A short file must not stay behind, since the size check would refuse it on each later
      // start.
      ok = ::fsync(fd) == 0 && ok;
      ::close(fd);
      if (!ok) {
        *error = "cannot write " + file.string();
        ::unlink(file.c_str());
        return false;
      }
    } else if (errno != EEXIST) {
      *error = "cannot create " + file.string() + ": " + std::strerror(errno);
      return false;
    }
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    *error = "cannot read " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  ssize_t n = ::fstat(fd, &st) == 0 ? ::read(fd, secret, size) : -1;
  unsigned char extra;
  // Reading one byte more tells a longer file from one of the exact size.
  bool longer = n == static_cast<ssize_t>(size) && ::read(fd, &extra, 1) > 0;
  ::close(fd);
  if (n != static_cast<ssize_t>(size) || longer) {
    *error = file.string() + " must hold exactly " + std::to_string(size) + " bytes";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    *warning = file.string() + " is open to other users; chmod 600 it";
  }
  return true;
}

bool ExportLinkKey(const fs::path& state, std::string* warning, std::string* error) {
  unsigned char key[kLinkKeyBytes];
  if (!LoadStateSecret(state / "link.key", key, sizeof key, warning, error)) return false;
  if (std::getenv(kLinkKeyVariable) == nullptr) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : key) {
      // High half first: 0xA7 becomes "A7".
      hex.push_back(kHex[b >> 4]);
      hex.push_back(kHex[b & 15]);
    }
    ::setenv(kLinkKeyVariable, hex.c_str(), 0);
    std::fill(hex.begin(), hex.end(), '\0');
  }
  std::memset(key, 0, sizeof key);
  return true;
}

}  // namespace vokhost
