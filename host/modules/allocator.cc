// Counting allocator: every block carries its size in a header.
#include "modules/allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace vokhost {

namespace {

// The counts are kept in shards, one cache line each, that threads take in
// turn: with one shared set, every allocation of every worker thread would
// fight over one line. A block freed on another thread than the one that
// allocated it lowers another shard; only the sums mean anything.
struct alignas(64) Shard {
  std::atomic<int64_t> blocks{0};
  std::atomic<int64_t> bytes{0};
  std::atomic<int64_t> total{0};
};

constexpr size_t kShards = 32;
Shard g_shards[kShards];
std::atomic<size_t> g_next_shard{0};

Shard& ThreadShard() {
  thread_local Shard& shard =
      g_shards[g_next_shard.fetch_add(1, std::memory_order_relaxed) % kShards];
  return shard;
}

// Keeps the block's alignment at that of max_align_t.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t)
                                                                      : sizeof(size_t);

}  // namespace

void* VOKAPI HostAllocate(VOKWord byte_count) {
  size_t n = byte_count == 0 ? 1 : static_cast<size_t>(byte_count);
  if (n > SIZE_MAX - kHeader) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (raw == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(raw) = n;
  Shard& shard = ThreadShard();
  shard.blocks.fetch_add(1, std::memory_order_relaxed);
  shard.bytes.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  shard.total.fetch_add(1, std::memory_order_relaxed);
  return raw + kHeader;
}

void VOKAPI HostDeallocate(void* block) {
  if (block == nullptr) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - kHeader;
  size_t n = *reinterpret_cast<size_t*>(raw);
  Shard& shard = ThreadShard();
  shard.blocks.fetch_sub(1, std::memory_order_relaxed);
  shard.bytes.fetch_sub(static_cast<int64_t>(n), std::memory_order_relaxed);
  std::free(raw);
}

AllocatorStats CurrentAllocatorStats() {
  AllocatorStats stats;
  for (const Shard& shard : g_shards) {
    stats.blocks += shard.blocks.load(std::memory_order_relaxed);
    stats.bytes += shard.bytes.load(std::memory_order_relaxed);
    stats.total_allocations += shard.total.load(std::memory_order_relaxed);
  }
  return stats;
}

}  // namespace vokhost
