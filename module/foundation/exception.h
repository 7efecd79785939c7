// The root of the library's exception classes. Library failures throw
// subclasses of VOKException (memory that cannot be had, a file-system item
// of the wrong kind). The entry point (core/request.cc) catches every
// exception, whatever its type, writes one line to the host's log and answers
// kVOKResultInternalError, so that none crosses the C boundary. Inside the
// module an exception is caught only where it is an expected answer: the
// administration pages' file step takes VOKFileSystemItem::IsNotAFile for a
// posted name that is a folder (db/admin/admin_files.cc).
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
