// Counters of every store of this process, for the host's metrics page: the
// engine's code adds to them, the page reads them. Relaxed atomics: each is
// a count on its own, read without ordering against the others.
#ifndef VOKHOST_DB_STORE_STATS_H_
#define VOKHOST_DB_STORE_STATS_H_

#include <atomic>
#include <cstdint>

namespace vokhost::db {

struct StoreStats {
  std::atomic<uint64_t> commits{0};     // transactions committed, on any store
  std::atomic<uint64_t> lock_waits{0};  // write-lock requests that had to queue
  // Record reads from a snapshot that the row cache served / could not serve.
  std::atomic<uint64_t> row_cache_hits{0};
  std::atomic<uint64_t> row_cache_misses{0};
  // The row cache emptied: a commit of another process, a change of every
  // record (schema, import, erasing all), the memory bound.
  std::atomic<uint64_t> row_cache_clears_gap{0};
  std::atomic<uint64_t> row_cache_clears_touch_all{0};
  std::atomic<uint64_t> row_cache_clears_full{0};
};

// The one set of the process, however many engines are open.
StoreStats& ProcessStoreStats();

}  // namespace vokhost::db

#endif  // VOKHOST_DB_STORE_STATS_H_
