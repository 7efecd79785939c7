// The root of the library's exception classes. Library failures throw
// subclasses of VOKException; nothing inside the module catches them, only
// the entry point does.
#ifndef QUORVANE_FOUNDATION_EXCEPTION_H_
#define QUORVANE_FOUNDATION_EXCEPTION_H_

#include <cstddef>

class VOKException {
 public:
  VOKException() = default;
  VOKException(const VOKException&) = default;
  VOKException& operator=(const VOKException&) = default;
  virtual ~VOKException();

  // Returns a newly allocated plain VOKException (whatever the dynamic type);
  // the caller deletes it.
  virtual VOKException* Clone() const;

  // Returns the empty text "".
  virtual const char* Message() const;

  // Exception objects made with new come from the library allocator.
  static void* operator new(std::size_t size);
  static void operator delete(void* block) noexcept;
};

#endif  // QUORVANE_FOUNDATION_EXCEPTION_H_
