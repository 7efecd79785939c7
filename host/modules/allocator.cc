// Counting allocator: every block carries its size in a header.
#include "modules/allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace vokhost {

namespace {

std::atomic<int64_t> g_blocks{0};
std::atomic<int64_t> g_bytes{0};
std::atomic<int64_t> g_total{0};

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
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  g_total.fetch_add(1, std::memory_order_relaxed);
  return raw + kHeader;
}

void VOKAPI HostDeallocate(void* block) {
  if (block == nullptr) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - kHeader;
  size_t n = *reinterpret_cast<size_t*>(raw);
  g_blocks.fetch_sub(1, std::memory_order_relaxed);
  g_bytes.fetch_sub(static_cast<int64_t>(n), std::memory_order_relaxed);
  std::free(raw);
}

AllocatorStats CurrentAllocatorStats() {
  return {g_blocks.load(std::memory_order_relaxed), g_bytes.load(std::memory_order_relaxed),
          g_total.load(std::memory_order_relaxed)};
}

}  // namespace vokhost
