// A small pool of threads running queued tasks, for slow work (password
// checks) that must not occupy the threads that serve requests.
#ifndef VOKHOST_UTIL_TASK_POOL_H_
#define VOKHOST_UTIL_TASK_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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
  bool Submit(std::function<void()> task);

 private:
  void Run();

  const size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // under mutex_
  bool stopping_ = false;                    // under mutex_
  std::vector<std::thread> threads_;
};

}  // namespace vokhost

#endif  // VOKHOST_UTIL_TASK_POOL_H_
