// A small pool of threads running queued tasks, for slow work (password
// checks) that must not occupy the threads that serve requests.
#ifndef VOKHOST_UTIL_TASK_POOL_H_
#define VOKHOST_UTIL_TASK_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "util/mutex.h"

namespace vokhost {

// Thread-safe. Tasks run in the order submitted, each on one of the pool's
// threads; the destructor runs the tasks still queued, then joins.
class TaskPool {
 public:
  TaskPool(int threads, size_t max_queued);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues task; false (and task not kept) when max_queued tasks wait already.
  bool Submit(std::function<void()> task) EXCLUDES(mutex_);

 private:
  void Run() EXCLUDES(mutex_);

  // Constant after construction.
  const size_t max_queued_;
  std::vector<std::thread> threads_;

  Mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace vokhost

#endif  // VOKHOST_UTIL_TASK_POOL_H_
