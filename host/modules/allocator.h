// The allocation functions handed to modules; they count what is outstanding
// so that leaks show on the status page and in tests.
#ifndef VOKHOST_MODULES_ALLOCATOR_H_
#define VOKHOST_MODULES_ALLOCATOR_H_

#include <cstdint>

#include "vok_interface.h"

namespace vokhost {

// Returns a block of at least byte_count bytes (one for 0), or null.
void* VOKAPI HostAllocate(VOKWord byte_count);
// Releases a block from HostAllocate; null is ignored.
void VOKAPI HostDeallocate(void* block);

struct AllocatorStats {
  int64_t blocks = 0;  // outstanding
  int64_t bytes = 0;   // outstanding
  int64_t total_allocations = 0;
};
AllocatorStats CurrentAllocatorStats();

}  // namespace vokhost

#endif  // VOKHOST_MODULES_ALLOCATOR_H_
