// VOKObject, the root class of the library: no fields, a virtual destructor,
// and heap storage from the library allocator for every derived object.
#ifndef QUORVANE_FOUNDATION_OBJECT_H_
#define QUORVANE_FOUNDATION_OBJECT_H_

#include <cstddef>

#include "foundation/exception.h"

class VOKObject {
 public:
  // Thrown by the allocator when no memory can be had.
  class MemoryAllocationFailure;

  VOKObject() = default;
  VOKObject(const VOKObject&) = default;
  VOKObject& operator=(const VOKObject&) = default;
  virtual ~VOKObject();

  static void* operator new(std::size_t size);
  static void* operator new[](std::size_t size);
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* block) noexcept;
  static void operator delete[](void* block) noexcept;
};

class VOKObject::MemoryAllocationFailure : public VOKException {
 public:
  ~MemoryAllocationFailure() override;
};

#endif  // QUORVANE_FOUNDATION_OBJECT_H_
