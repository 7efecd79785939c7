// The host's functions published while other threads allocate: every block
// still goes back to the allocator it came from.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "foundation/memory.h"

namespace {

// Four threads allocate and release while the main thread keeps publishing the same pair of host
// functions. The counter goes up with each host allocation and down with each host release, so a
// heap block sent to the host, or a host block sent to the heap, shifts it away from zero.
std::atomic<int> hostBlocks{0};

void* VOKAPI HostAllocate(VOKWord n) {
  hostBlocks.fetch_add(1);
  return std::malloc(n);
}

void VOKAPI HostDeallocate(void* block) {
  hostBlocks.fetch_sub(1);
  std::free(block);
}

TEST(AllocatorThreadsTest, InitialiseWhileOtherThreadsAllocate) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&go] {
      while (!go.load()) std::this_thread::yield();
      std::vector<void*> held;
      for (int i = 0; i < 20000; ++i) {
        held.push_back(Allocate(static_cast<std::size_t>(i % 64)));
        // Holding blocks in batches of 16 lets some be made before the host is published and
        // released after it.
        if (held.size() == 16) {
          for (void* block : held) Release(block);
          held.clear();
        }
      }
      for (void* block : held) Release(block);
    });
  }
  // Opens the gate only once the threads exist, so that their allocations overlap the publishing
  // loop.
  go.store(true);
  for (int i = 0; i < 1000; ++i) SetHostAllocator(&HostAllocate, &HostDeallocate);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(hostBlocks.load(), 0);
  void* block = Allocate(1);
  EXPECT_EQ(static_cast<std::uint8_t*>(block)[-1], kVOKHostBlockMarker);
  Release(block);
  EXPECT_EQ(hostBlocks.load(), 0);
  // Back to the heap phase, since the functions are process-wide.
  SetHostAllocator(nullptr, nullptr);
}

}  // namespace
