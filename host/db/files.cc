// Path confinement and whole-file reads and writes.
#include "db/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <random>

namespace vokhost::db {

namespace fs = std::filesystem;

namespace {

// Opens `file` with `flags`, never through a final symbolic link and never
// inherited by a child process. On Windows, where the engine runs only in
// the module's tests, the file opens in binary mode and a link is refused
// by ResolveInside alone.
int OpenFile(const fs::path& file, int flags) {
#ifdef _WIN32
  return ::_wopen(file.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
  return ::open(file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0640);
#endif
}

int SyncFile(int fd) {
#ifdef _WIN32
  return ::_commit(fd);
#else
  return ::fsync(fd);
#endif
}

}  // namespace

bool ResolveInside(const fs::path& folder, std::string_view path, fs::path* resolved) {
  if (folder.empty() || path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(folder, ec);
  if (ec || !fs::is_directory(base, ec)) return false;
  fs::path given(path);
  fs::path full = fs::weakly_canonical(given.is_absolute() ? given : base / given, ec);
  if (ec) return false;
  // A dangling link is left as it is by the resolution; refuse it too.
  if (fs::is_symlink(fs::symlink_status(full, ec))) return false;
  auto b = base.begin(), f = full.begin();
  for (; b != base.end(); ++b, ++f) {
    if (b->empty()) continue;  // the empty last element of a path ending in a separator
    if (f == full.end() || *b != *f) return false;
  }
  if (f == full.end() || f->empty()) return false;
  *resolved = full;
  return true;
}

bool ReadWholeFile(const fs::path& file, size_t limit, std::string* data) {
  int fd = OpenFile(file, O_RDONLY);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<size_t>(info.st_size) <= limit;
  data->clear();
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      data->append(buffer, static_cast<size_t>(n));
      ok = data->size() <= limit;
    }
  }
  ::close(fd);
  return ok;
}

bool ReplaceFile(const fs::path& file, std::string_view data) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) return false;
  std::random_device random;
  // A short hidden name beside the file: a name of 255 bytes leaves no room
  // for a suffix.
  fs::path temporary = file.parent_path() / (".vokhost-" + std::to_string(random()) + ".tmp");
  int fd = OpenFile(temporary, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ok = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  ok = SyncFile(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // std::filesystem::rename replaces an existing file on Windows too.
  if (ok) {
    fs::rename(temporary, file, ec);
    ok = !ec;
  }
  if (!ok) fs::remove(temporary, ec);
  return ok;
}

}  // namespace vokhost::db
