// Windows lock: a critical section built in the lock's storage.
#include <windows.h>

#include <new>

#include "platform/lock.h"

namespace platform {

namespace {

CRITICAL_SECTION* SectionIn(unsigned char* storage) {
  // std::launder yields a pointer to the object that the constructor built in these raw bytes.
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

}  // namespace

Lock::Lock() {
  static_assert(sizeof(CRITICAL_SECTION) <= kStorageSize && alignof(CRITICAL_SECTION) <= 8,
                "the critical section fits the lock's storage");
  // Placement new only begins the object's lifetime; InitializeCriticalSection must follow before
  // any enter, leave or delete.
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

Lock::~Lock() { DeleteCriticalSection(SectionIn(storage_)); }

void Lock::lock() { EnterCriticalSection(SectionIn(storage_)); }

void Lock::unlock() { LeaveCriticalSection(SectionIn(storage_)); }

}  // namespace platform
