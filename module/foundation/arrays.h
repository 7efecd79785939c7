// Two small arrays the pages keep their lists in: 32-bit values and strings.
// Both own their storage (from the library allocator) and may call a release
// function for every item when cleared.
#ifndef QUORVANE_FOUNDATION_ARRAYS_H_
#define QUORVANE_FOUNDATION_ARRAYS_H_

#include <cstdint>

#include "foundation/object.h"
#include "foundation/vok_string.h"

class VOKIntegerArray : public VOKObject {
 public:
  using ReleaseFunction = void (*)(std::uint32_t* slot);

  explicit VOKIntegerArray(ReleaseFunction releaseItem = nullptr);
  VOKIntegerArray(const VOKIntegerArray&) = delete;
  VOKIntegerArray& operator=(const VOKIntegerArray&) = delete;
  ~VOKIntegerArray() override;  // clears

  // Makes the count n, keeping the first min(n, Count()) slots; new slots are
  // undefined until written. Shrinking keeps the storage.
  virtual void Resize(std::uint32_t n);
  // Inserts value before index (clamped to Count(), so the default appends)
  // and returns it.
  std::uint32_t Insert(std::uint32_t value, std::uint32_t index = 0xFFFFFFFF);
  // The slot at index, which must be below Count().
  std::uint32_t* At(std::uint32_t index) { return items_ + index; }
  const std::uint32_t* At(std::uint32_t index) const { return items_ + index; }
  std::uint32_t Count() const { return count_; }
  // Calls the release function for every slot in order, then releases the
  // storage; the count becomes 0.
  void Clear();

 private:
  std::uint32_t* items_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
  ReleaseFunction releaseItem_;
};

class VOKStringArray : public VOKObject {
 public:
  using ReleaseFunction = void (*)(VOKString* item);

  explicit VOKStringArray(ReleaseFunction releaseItem = nullptr);
  VOKStringArray(const VOKStringArray&) = delete;
  VOKStringArray& operator=(const VOKStringArray&) = delete;
  ~VOKStringArray() override;  // clears

  // Makes the count n; new strings are empty. Shrinking keeps the strings.
  virtual void Resize(std::uint32_t n);
  // Inserts a copy of text before index (clamped to Count(), so the default
  // appends).
  void Insert(const VOKString& text, std::uint32_t index = 0xFFFFFFFF);
  // The string at index, which must be below Count().
  VOKString& At(std::uint32_t index) { return items_[index]; }
  const VOKString& At(std::uint32_t index) const { return items_[index]; }
  std::uint32_t Count() const { return count_; }
  // Calls the release function for every string in order, then destroys the
  // strings; the count becomes 0.
  void Clear();

 private:
  VOKString* items_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
  ReleaseFunction releaseItem_;
};

#endif  // QUORVANE_FOUNDATION_ARRAYS_H_
