// VOKBuffer: a byte block from the library allocator.
#include "foundation/vok_buffer.h"

#include <cstring>
#include <utility>

#include "foundation/memory.h"

// Owns one block of bytes, with SetSize as the only place that allocates. Copies size themselves
// through it and then copy the bytes; moves take over the block and leave the source empty with a
// null pointer.
VOKBuffer::VOKBuffer(std::uint32_t size, std::uint32_t flags) { SetSize(size, flags); }

VOKBuffer::VOKBuffer(const VOKBuffer& other) : VOKObject() {
  SetSize(other.size_, 0);
  // An empty source may have a null block, which memcpy must not be given.
  if (size_ != 0) std::memcpy(data_, other.data_, size_);
}

VOKBuffer::VOKBuffer(VOKBuffer&& other) noexcept
    : VOKObject(),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

VOKBuffer& VOKBuffer::operator=(const VOKBuffer& other) {
  if (this != &other) {
    SetSize(other.size_, 0);
    if (size_ != 0) std::memcpy(data_, other.data_, size_);
  }
  return *this;
}

VOKBuffer& VOKBuffer::operator=(VOKBuffer&& other) noexcept {
  if (this != &other) {
    Release(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

VOKBuffer::~VOKBuffer() { Release(data_); }

std::uint8_t* VOKBuffer::SetSize(std::uint32_t n, std::uint32_t flags) {
  if (n > size_) {
    auto* fresh = static_cast<std::uint8_t*>(Allocate(n));
    if ((flags & kPreserve) != 0 && size_ != 0) std::memcpy(fresh, data_, size_);
    // Zeros start at the old size: growing from 4 to 8 clears bytes 4 to 7. Without kPreserve the
    // first four are left unset.
    if ((flags & kZeroFill) != 0) std::memset(fresh + size_, 0, n - size_);
    Release(data_);
    data_ = fresh;
  }
  size_ = n;
  return data_;
}
