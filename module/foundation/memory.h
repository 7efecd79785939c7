// The library allocator. Every block the library hands out comes from here:
// from the process heap until the host has supplied its allocation functions,
// from the host afterwards. Each block carries a marker in the byte just
// before the caller's address, so that it always goes back to the allocator
// it came from, even when it outlives the phase that made it.
#ifndef QUORVANE_FOUNDATION_MEMORY_H_
#define QUORVANE_FOUNDATION_MEMORY_H_

#include <cstddef>
#include <cstdint>

#include "vok_interface.h"

// The block header, one size in every unit and build: wide enough to keep
// the caller's bytes aligned for any type, also where the largest alignment
// depends on which headers a unit includes first (8 or 16 on 32-bit
// Windows); the marker is its last byte.
inline constexpr std::size_t kVOKBlockHeaderSize = 16;

// Markers of the two allocators.
inline constexpr std::uint8_t kVOKHostBlockMarker = 0x55;
inline constexpr std::uint8_t kVOKHeapBlockMarker = 0xAA;

// Publishes the host's allocation and release functions (either may be null).
// Safe while other threads allocate. The host's functions are used for new
// blocks only when both are known, so that every host block can be returned.
void SetHostAllocator(VOKAllocateFunction allocate, VOKDeallocateFunction deallocate);

// Returns a pointer to n usable bytes aligned for any type (n may be 0).
// Throws VOKObject::MemoryAllocationFailure when no memory can be had.
void* Allocate(std::size_t n);

// Returns a block obtained from Allocate to the allocator it came from; a null
// pointer is ignored. A host block whose host no longer names a release
// function is kept rather than handed to the wrong allocator.
void Release(void* block) noexcept;

#endif  // QUORVANE_FOUNDATION_MEMORY_H_
