// The library allocator and the storage of VOKObject and VOKException.
#include "foundation/memory.h"

#include <atomic>
#include <cstdlib>
#include <limits>

#include "foundation/exception.h"
#include "foundation/object.h"

namespace {

// Written by initialise requests while other threads allocate. The release
// function is published before the allocation function and read after it,
// so a thread that sees a host allocation function also sees its partner.
std::atomic<VOKAllocateFunction> hostAllocate{nullptr};
std::atomic<VOKDeallocateFunction> hostDeallocate{nullptr};

static_assert(kVOKBlockHeaderSize >= 1 && kVOKBlockHeaderSize % alignof(std::max_align_t) == 0);

}  // namespace

void SetHostAllocator(VOKAllocateFunction allocate, VOKDeallocateFunction deallocate) {
  hostDeallocate.store(deallocate, std::memory_order_release);
  hostAllocate.store(allocate, std::memory_order_release);
}

void* Allocate(std::size_t n) {
  if (n > std::numeric_limits<std::size_t>::max() - kVOKBlockHeaderSize) {
    throw VOKObject::MemoryAllocationFailure();
  }
  const std::size_t total = n + kVOKBlockHeaderSize;
  VOKAllocateFunction allocate = hostAllocate.load(std::memory_order_acquire);
  const bool useHost =
      allocate != nullptr && hostDeallocate.load(std::memory_order_acquire) != nullptr;
  auto* start = static_cast<std::uint8_t*>(useHost ? allocate(static_cast<VOKWord>(total))
                                                   : std::malloc(total));
  if (start == nullptr) throw VOKObject::MemoryAllocationFailure();
  std::uint8_t* block = start + kVOKBlockHeaderSize;
  block[-1] = useHost ? kVOKHostBlockMarker : kVOKHeapBlockMarker;
  return block;
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  std::uint8_t* start = static_cast<std::uint8_t*>(block) - kVOKBlockHeaderSize;
  if (static_cast<std::uint8_t*>(block)[-1] == kVOKHostBlockMarker) {
    VOKDeallocateFunction deallocate = hostDeallocate.load(std::memory_order_acquire);
    // A host block never goes to the process heap: without a host release
    // function it is kept.
    if (deallocate != nullptr) deallocate(start);
    return;
  }
  std::free(start);
}

VOKObject::~VOKObject() = default;

void* VOKObject::operator new(std::size_t size) { return Allocate(size); }
void* VOKObject::operator new[](std::size_t size) { return Allocate(size); }
void VOKObject::operator delete(void* block) noexcept { Release(block); }
void VOKObject::operator delete[](void* block) noexcept { Release(block); }

VOKObject::MemoryAllocationFailure::~MemoryAllocationFailure() = default;

VOKException::~VOKException() = default;

VOKException* VOKException::Clone() const { return new VOKException(); }

const char* VOKException::Message() const { return ""; }

void* VOKException::operator new(std::size_t size) { return Allocate(size); }
void VOKException::operator delete(void* block) noexcept { Release(block); }
