// A lock for module-wide objects that several requests use at once: a
// critical section on Windows, a mutex elsewhere. It meets the standard
// BasicLockable requirements, so std::lock_guard holds it.
#ifndef QUORVANE_MODULE_PLATFORM_LOCK_H_
#define QUORVANE_MODULE_PLATFORM_LOCK_H_

#include <cstddef>

namespace platform {

class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Blocks until the calling thread holds the lock. Not recursive: a thread
  // that already holds it must not take it again.
  void lock();
  // Releases the lock, which the calling thread holds.
  void unlock();

 private:
  // The operating system's lock object lives here, so that this header needs
  // no system header; each platform checks that its object fits.
  static constexpr std::size_t kStorageSize = 64;
  alignas(8) unsigned char storage_[kStorageSize];
};

}  // namespace platform

#endif  // QUORVANE_MODULE_PLATFORM_LOCK_H_
