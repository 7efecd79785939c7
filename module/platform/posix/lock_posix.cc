// POSIX lock: a std::mutex (a pthread mutex) built in the lock's storage.
#include <mutex>
#include <new>

#include "platform/lock.h"

namespace platform {

namespace {

std::mutex& MutexIn(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::mutex*>(storage));
}

}  // namespace

Lock::Lock() {
  static_assert(sizeof(std::mutex) <= kStorageSize && alignof(std::mutex) <= 8,
                "the mutex fits the lock's storage");
  new (storage_) std::mutex;
}

Lock::~Lock() { MutexIn(storage_).~mutex(); }

void Lock::lock() { MutexIn(storage_).lock(); }

void Lock::unlock() { MutexIn(storage_).unlock(); }

}  // namespace platform
