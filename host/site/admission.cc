// The admission's slots and its queue of parked requests (see admission.h).
#include "site/admission.h"

#include <vector>

namespace vokhost {

// At most bound starts are queued at once: each holds a slot.
Admission::Admission(size_t bound, int threads) : bound_(bound), threads_(threads, bound) {}

bool Admission::Park(std::function<void()> start) {
  MutexLock lock(&mutex_);
  if (taken_.load(std::memory_order_relaxed) < bound_) return false;
  parked_.push_back(std::move(start));
  return true;
}

void Admission::Hold() {
  MutexLock lock(&mutex_);
  taken_.fetch_add(1, std::memory_order_relaxed);
}

void Admission::Release() {
  std::vector<std::function<void()>> starts;
  {
    MutexLock lock(&mutex_);
    taken_.fetch_sub(1, std::memory_order_relaxed);
    // Each start takes the slot it is given.
    while (!parked_.empty() && taken_.load(std::memory_order_relaxed) < bound_) {
      starts.push_back(std::move(parked_.front()));
      parked_.pop_front();
      taken_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // No more starts are queued than there are slots: only a pool being
  // destroyed refuses one, and then it runs here.
  for (std::function<void()>& start : starts) {
    if (!threads_.Submit(start)) start();
  }
}

}  // namespace vokhost
