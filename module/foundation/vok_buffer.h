// VOKBuffer: a growable block of raw bytes (reply buffers for the host,
// encoding and cipher work areas) whose storage comes from the library
// allocator.
#ifndef QUORVANE_FOUNDATION_VOK_BUFFER_H_
#define QUORVANE_FOUNDATION_VOK_BUFFER_H_

#include <cstdint>

#include "foundation/object.h"

class VOKBuffer : public VOKObject {
 public:
  // Flags of SetSize.
  static constexpr std::uint32_t kZeroFill = 1;  // bytes beyond the old size become 0
  static constexpr std::uint32_t kPreserve = 2;  // the old bytes are kept

  VOKBuffer() = default;
  VOKBuffer(std::uint32_t size, std::uint32_t flags);
  VOKBuffer(const VOKBuffer& other);
  VOKBuffer(VOKBuffer&& other) noexcept;
  VOKBuffer& operator=(const VOKBuffer& other);
  VOKBuffer& operator=(VOKBuffer&& other) noexcept;
  ~VOKBuffer() override;

  // Makes the size n and returns the bytes. Growing past the current size
  // allocates a new block of exactly n bytes, applies the flags and releases
  // the old block; shrinking keeps the block and its bytes but forgets its
  // larger size, so growing again allocates anew. The buffer is unchanged
  // when the allocation fails.
  std::uint8_t* SetSize(std::uint32_t n, std::uint32_t flags);

  std::uint8_t* Data() { return data_; }
  const std::uint8_t* Data() const { return data_; }
  std::uint32_t Size() const { return size_; }

 protected:
  std::uint8_t* data_ = nullptr;  // null until the size is first set above 0
  std::uint32_t size_ = 0;
};

#endif  // QUORVANE_FOUNDATION_VOK_BUFFER_H_
