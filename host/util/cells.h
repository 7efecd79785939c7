// Reading a module's callback arguments on the host side: the 32-bit cells
// they point to, texts in, and replies into the module's buffers. The
// services callback, the database engine and the test host all read
// arguments through these, so one rule holds for every selector:
//  - an address the argument table names is never null: a null text, cell or
//    buffer is a bad argument, even when nothing would be read through it;
//  - a text in is its address and a count cell whose count includes the NUL,
//    so a count of 0 is a bad argument; the text is the bytes before it;
//  - a reply that does not fit the capacity in its cell writes nothing but
//    the needed capacity into the cell and answers kVOKBufferTooSmall; one
//    longer than a cell can hold is a bad argument.
// Header-only and free of the host's other code, for the test host's
// builds on every platform.
#ifndef VOKHOST_UTIL_CELLS_H_
#define VOKHOST_UTIL_CELLS_H_

#include <cstdint>
#include <cstring>
#include <string_view>

#include "vok_interface.h"

namespace vokhost::cells {

// The number in the 32-bit cell at cell (not null; any alignment).
inline uint32_t ReadU32(VOKWord cell) {
  uint32_t value = 0;
  std::memcpy(&value, reinterpret_cast<const void*>(cell), sizeof value);
  return value;
}

inline void WriteU32(VOKWord cell, uint32_t value) {
  std::memcpy(reinterpret_cast<void*>(cell), &value, sizeof value);
}

// Whether a length is more than a cell can count (never, on 32-bit builds:
// the test keeps compilers quiet there).
template <typename Size>
constexpr bool TooLongForCell(Size length) {
  if constexpr (sizeof(Size) > sizeof(uint32_t)) {
    return length > Size{UINT32_MAX};
  } else {
    return false;
  }
}

// A text in: the address of its bytes and of a cell holding their count
// with the NUL. False, and *out untouched, when the argument is malformed.
inline bool TextIn(VOKWord text, VOKWord count_cell, std::string_view* out) {
  if (text == 0 || count_cell == 0) return false;
  uint32_t count = ReadU32(count_cell);
  if (count == 0) return false;
  *out = std::string_view(reinterpret_cast<const char*>(text), count - 1);
  return true;
}

// Bytes in: the address of the bytes and of a cell holding their count
// without a NUL (the page text).
inline bool BytesIn(VOKWord bytes, VOKWord count_cell, std::string_view* out) {
  if (bytes == 0 || count_cell == 0) return false;
  *out = std::string_view(reinterpret_cast<const char*>(bytes), ReadU32(count_cell));
  return true;
}

// A reply: text into the buffer iff it fits the capacity the cell holds,
// then its length into the cell.
inline VOKCode Reply(VOKWord buffer, VOKWord cell, std::string_view text) {
  if (buffer == 0 || cell == 0 || TooLongForCell(text.size())) return kVOKHostBadArgument;
  auto size = static_cast<uint32_t>(text.size());
  if (size > ReadU32(cell)) {
    WriteU32(cell, size);
    return kVOKBufferTooSmall;
  }
  std::memcpy(reinterpret_cast<void*>(buffer), text.data(), text.size());
  WriteU32(cell, size);
  return kVOKOk;
}

// Two replies that are written both or neither (a name and its value).
// When one does not fit, each cell too small gets the capacity it needs, a
// cell that fits keeps its capacity, and nothing is written.
inline VOKCode ReplyPair(VOKWord first_buffer, VOKWord first_cell, std::string_view first,
                         VOKWord second_buffer, VOKWord second_cell, std::string_view second) {
  if (first_buffer == 0 || first_cell == 0 || second_buffer == 0 || second_cell == 0 ||
      TooLongForCell(first.size()) || TooLongForCell(second.size())) {
    return kVOKHostBadArgument;
  }
  bool first_fits = first.size() <= ReadU32(first_cell);
  bool second_fits = second.size() <= ReadU32(second_cell);
  if (!first_fits || !second_fits) {
    if (!first_fits) WriteU32(first_cell, static_cast<uint32_t>(first.size()));
    if (!second_fits) WriteU32(second_cell, static_cast<uint32_t>(second.size()));
    return kVOKBufferTooSmall;
  }
  Reply(first_buffer, first_cell, first);
  return Reply(second_buffer, second_cell, second);
}

}  // namespace vokhost::cells

#endif  // VOKHOST_UTIL_CELLS_H_
