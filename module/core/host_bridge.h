// The module's side of the host protocol: calling the two host functions of a request context,
// the argument shapes (text in, reply text, number in), the grow-and-retry rule for replies, and
// the host operations that have no module-level wrapper elsewhere (tag and action names, the
// database connection).
#ifndef QUORVANE_CORE_HOST_BRIDGE_H_
#define QUORVANE_CORE_HOST_BRIDGE_H_

#include <cstdint>

#include "foundation/vok_buffer.h"
#include "foundation/vok_string.h"
#include "vok_interface.h"

// Calls the services callback of the context with the context's cookie.
VOKCode CallServices(VOKContext* context, VOKCode selector, VOKWord a1 = 0, VOKWord a2 = 0,
                     VOKWord a3 = 0, VOKWord a4 = 0, VOKWord a5 = 0);
// Calls the database callback of the context with the context's cookie.
VOKCode CallDatabase(VOKContext* context, VOKCode selector, VOKWord a1 = 0, VOKWord a2 = 0,
                     VOKWord a3 = 0, VOKWord a4 = 0, VOKWord a5 = 0, VOKWord a6 = 0);

// The address of a cell or buffer as one argument.
template <typename T>
VOKWord Arg(T* pointer) {
  return reinterpret_cast<VOKWord>(pointer);
}

// A text passed in: a pointer to bytes followed by a NUL, and a pointer to a cell holding the
// byte count. The count includes the NUL unless made with kWithoutNul. With kCopy the bytes are
// a private, writable copy of exactly length + 1 bytes; otherwise they are the string's own
// storage, which must outlive this object.
class HostTextIn {
 public:
  enum Shape { kOwnStorage, kCopy, kWithoutNul };

  HostTextIn(const VOKString& text, Shape shape);
  HostTextIn(const HostTextIn&) = delete;
  HostTextIn& operator=(const HostTextIn&) = delete;

  VOKWord text() const { return Arg(bytes_); }
  VOKWord count() const { return Arg(&count_); }

 private:
  VOKBuffer copy_;
  const char* bytes_;
  std::uint32_t count_;
};

// A reply buffer with its capacity cell. Retry() applies the grow-and-retry rule to one host
// call: on kVOKBufferTooSmall the buffer is replaced by one of the capacity the host stored in
// the cell and the call is made once more.
class HostReply {
 public:
  explicit HostReply(std::uint32_t capacity);
  HostReply(const HostReply&) = delete;
  HostReply& operator=(const HostReply&) = delete;

  VOKWord buffer() { return Arg(buffer_.Data()); }
  VOKWord cell() { return Arg(&cell_); }
  std::uint8_t* data() { return buffer_.Data(); }
  std::uint32_t capacity() const { return capacity_; }
  // What the cell holds now: after a call, the reply's size or the capacity the host asked for.
  std::uint32_t cellValue() const { return cell_; }

  // Replaces the buffer by one of the capacity now in the cell (the old bytes are not kept) and
  // sets the cell to that capacity.
  void Grow() { Reset(cell_); }
  // Replaces the buffer by one of the given capacity and sets the cell to it.
  void Reset(std::uint32_t capacity);
  // The reply: the first cell-count bytes of the buffer (never more than its capacity).
  VOKString Text() const;

  // Makes the call, and when it answers kVOKBufferTooSmall, grows every reply and makes it once
  // more. Returns the result of the last call.
  template <typename Call, typename... Replies>
  static VOKCode Retry(Call call, Replies&... replies) {
    VOKCode result = call();
    if (result == kVOKBufferTooSmall) {
      (replies.Grow(), ...);
      result = call();
    }
    return result;
  }

 private:
  VOKBuffer buffer_;
  std::uint32_t capacity_;
  std::uint32_t cell_;
};

// A selector with one reply text and nothing else (VTag, VAct, VUPF): true and the reply in
// `text` on success.
bool GetReplyText(VOKContext* context, VOKCode selector, std::uint32_t capacity, VOKString& text);

// The name of the tag being processed, as the host reports it; "" when the host fails.
VOKString GetTagName(VOKContext* context);
// The name of the action being performed, as the host reports it; "" when the host fails.
VOKString GetActionName(VOKContext* context);

// Opens the host's database connection. When all three texts are non-empty they are joined
// "dataSource,username,password" and passed as one text; otherwise every argument is 0 and the
// host opens its own store. Returns the host's result unchanged.
VOKCode OpenDatabaseConnection(VOKContext* context, const VOKString& dataSource,
                               const VOKString& username, const VOKString& password);
// Closes the host's database connection; returns the host's result unchanged.
VOKCode CloseDatabaseConnection(VOKContext* context);

#endif  // QUORVANE_CORE_HOST_BRIDGE_H_
