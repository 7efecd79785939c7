// Admission of requests while many answers wait for the embedded store's
// committer: past a bound, a new request that may wait too is parked (its
// connection stays suspended) and started later, in arrival order, on the
// admission's own threads. Each held answer read its snapshot before its
// change is checked at the flush; the more of them stand between snapshot
// and check, the more often another's change to the same record makes a
// request run again. The bound keeps that window as it is at a moderate
// load, whatever the number of connections.
//
// Slots: a held answer counted by Hold(), or a parked request started by
// Release(), takes one until its Release():
//
//   request --Full()? no--> starts on the worker; once held: Hold()
//      |
//      yes --Park(start)--> parked (FIFO) --Release() below the bound-->
//                           start() on the admission's threads, holding
//                           the slot it was given
//
// A request is parked only while the bound is reached, so at least one
// slot is taken then and its Release() starts the parked ones in turn.
#ifndef VOKHOST_SITE_ADMISSION_H_
#define VOKHOST_SITE_ADMISSION_H_

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>

#include "util/mutex.h"
#include "util/task_pool.h"

namespace vokhost {

// Thread-safe.
class Admission {
 public:
  // bound (at least 1): the slots; threads: those that start parked
  // requests.
  Admission(size_t bound, int threads);

  // True iff every slot is taken (a look without the lock: Park decides).
  bool Full() const { return taken_.load(std::memory_order_relaxed) >= bound_; }

  // Returns true iff every slot is taken: start is then kept, to run on the
  // admission's threads with a slot of its own once one is released (its
  // Release() is then start's to call). Returns false, start not kept,
  // when a slot is free: the caller starts the request now.
  bool Park(std::function<void()> start) EXCLUDES(mutex_);

  // Takes a slot for an answer that waits for the committer.
  void Hold() EXCLUDES(mutex_);

  // Gives back a slot taken by Hold() or handed to a started request, and
  // starts the parked requests that the free slots admit. Quick: fit for
  // the committer's thread.
  void Release() EXCLUDES(mutex_);

 private:
  // Constant after construction.
  const size_t bound_;

  Mutex mutex_;
  std::atomic<size_t> taken_{0};  // written under mutex_
  std::deque<std::function<void()>> parked_ GUARDED_BY(mutex_);

  // Declared last: its threads stop first, running what is queued.
  TaskPool threads_;
};

}  // namespace vokhost

#endif  // VOKHOST_SITE_ADMISSION_H_
