// VOKIntegerArray and VOKStringArray. Storage grows geometrically, so that a
// list built by repeated Insert costs linear time.
#include "foundation/arrays.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/memory.h"

namespace {

// Keeps each array as one heap block with a count and a capacity, growing it through Resize, which
// carries the first count_ items into a larger block. Insert lets Resize raise the count, then
// shifts the tail to open a gap. Clear, which the destructors also run, passes the items to the
// release function before freeing the block. The new capacity is the larger of double and n,
// computed in 64 bits so that doubling cannot wrap: 0 becomes 1 for n = 1, and 4 becomes 8 for n =
// 5.
std::uint32_t GrownCapacity(std::uint32_t capacity, std::uint32_t n) {
  const std::uint64_t doubled = std::uint64_t{capacity} * 2;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(doubled, n), 0xFFFFFFFFu));
}

}  // namespace

VOKIntegerArray::VOKIntegerArray(ReleaseFunction releaseItem) : releaseItem_(releaseItem) {}

VOKIntegerArray::~VOKIntegerArray() { Clear(); }

void VOKIntegerArray::Resize(std::uint32_t n) {
  if (n > capacity_) {
    const std::uint32_t capacity = GrownCapacity(capacity_, n);
    auto* items =
        static_cast<std::uint32_t*>(Allocate(std::size_t{capacity} * sizeof(std::uint32_t)));
    // Before the first allocation items_ is null, which memcpy must not be given even for zero
    // bytes.
    if (count_ != 0) std::memcpy(items, items_, std::size_t{count_} * sizeof *items);
    Release(items_);
    items_ = items;
    capacity_ = capacity;
  }
  count_ = n;
}

std::uint32_t VOKIntegerArray::Insert(std::uint32_t value, std::uint32_t index) {
  index = std::min(index, count_);
  Resize(count_ + 1);
  // count_ already includes the new slot: with 3 old items and index 1, 4 - 1 - 1 = 2 slots move.
  // The ranges overlap, hence memmove.
  std::memmove(items_ + index + 1, items_ + index, std::size_t{count_ - 1 - index} * sizeof value);
  items_[index] = value;
  return value;
}

void VOKIntegerArray::Clear() {
  if (releaseItem_ != nullptr) {
    for (std::uint32_t i = 0; i < count_; ++i) releaseItem_(items_ + i);
  }
  Release(items_);
  items_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

VOKStringArray::VOKStringArray(ReleaseFunction releaseItem) : releaseItem_(releaseItem) {}

VOKStringArray::~VOKStringArray() { Clear(); }

void VOKStringArray::Resize(std::uint32_t n) {
  if (n > capacity_) {
    const std::uint32_t capacity = GrownCapacity(capacity_, n);
    VOKString* items = new VOKString[capacity];
    for (std::uint32_t i = 0; i < count_; ++i) items[i] = std::move(items_[i]);
    delete[] items_;
    items_ = items;
    capacity_ = capacity;
  } else {
    // Slots kept from an earlier shrink come back empty.
    for (std::uint32_t i = count_; i < n; ++i) items_[i].Clear();
  }
  count_ = n;
}

void VOKStringArray::Insert(const VOKString& text, std::uint32_t index) {
  // text may be one of this array's strings, which Resize moves.
  VOKString copy(text);
  index = std::min(index, count_);
  Resize(count_ + 1);
  // Works from the back, so each string has moved on before its slot is overwritten.
  for (std::uint32_t i = count_ - 1; i > index; --i) items_[i] = std::move(items_[i - 1]);
  items_[index] = std::move(copy);
}

void VOKStringArray::Clear() {
  if (releaseItem_ != nullptr) {
    // Strings cut off by a shrink lie past count_ and get no release call.
    for (std::uint32_t i = 0; i < count_; ++i) releaseItem_(items_ + i);
  }
  delete[] items_;
  items_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}
