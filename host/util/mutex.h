// Mutexes the thread-safety analysis knows: std::mutex and std::shared_mutex
// wrapped with capability annotations, their scoped locks, and waiting on a
// condition variable while holding one. Members a mutex guards are declared
// GUARDED_BY(mu_); see thread_annotations.h.
#ifndef VOKHOST_UTIL_MUTEX_H_
#define VOKHOST_UTIL_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "util/thread_annotations.h"

namespace vokhost {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  // Returns true iff the mutex was free and is now held.
  bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // Releases the mutex while waiting on cv, and holds it again on return.
  // Wakes may be spurious: callers wait in a loop over their condition.
  void Wait(std::condition_variable* cv) REQUIRES(this) {
    std::unique_lock<std::mutex> lock(mu_, std::adopt_lock);
    cv->wait(lock);
    lock.release();
  }
  // As Wait, until deadline at the latest. Returns true iff woken before it.
  template <class Clock, class Duration>
  bool WaitUntil(std::condition_variable* cv,
                 const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(this) {
    std::unique_lock<std::mutex> lock(mu_, std::adopt_lock);
    bool woken = cv->wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  // As Wait, for timeout at most. Returns true iff woken before it ran out.
  template <class Rep, class Period>
  bool WaitFor(std::condition_variable* cv, const std::chrono::duration<Rep, Period>& timeout)
      REQUIRES(this) {
    return WaitUntil(cv, std::chrono::steady_clock::now() + timeout);
  }

 private:
  std::mutex mu_;
};

// Holds a Mutex from construction to the end of its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() RELEASE() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

// A mutex many readers may hold at once, or one writer.
class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a SharedMutex as its one writer until the end of its scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~WriterLock() RELEASE() { mu_->Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex* const mu_;
};

// Holds a SharedMutex as one of its readers until the end of its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex* mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_->LockShared(); }
  ~ReaderLock() RELEASE() { mu_->UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex* const mu_;
};

}  // namespace vokhost

#endif  // VOKHOST_UTIL_MUTEX_H_
