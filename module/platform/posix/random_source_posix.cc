// The system random source on POSIX systems: getrandom, or /dev/urandom where it is missing.
#include "platform/random_source.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// Serves as the fallback of ReadSystemRandom and is handed only the bytes still owed. An end of
// file or a read error leaves the loop with count above zero, so the descriptor is closed before
// the result is false.
bool ReadUrandom(std::uint8_t* out, std::size_t count) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (count > 0) {
    ssize_t n = ::read(fd, out, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out += n;
    count -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return count == 0;
}

}  // namespace

bool ReadSystemRandom(void* out, std::size_t count) {
  std::uint8_t* bytes = static_cast<std::uint8_t*>(out);
  while (count > 0) {
    ssize_t n = ::getrandom(bytes, count, 0);
    if (n < 0 && errno == EINTR) continue;
    // Bytes that earlier rounds obtained stay in place.
    if (n < 0) return ReadUrandom(bytes, count);
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}
