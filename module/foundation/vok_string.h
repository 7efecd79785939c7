// VOKString: a counted byte string with value semantics. Copies share one
// representation until one of them changes (copy on write); the text is
// always followed by a NUL byte, and may hold NUL bytes of its own. Also the
// three-way comparison result VOKOrder and the ASCII case tables.
#ifndef QUORVANE_FOUNDATION_VOK_STRING_H_
#define QUORVANE_FOUNDATION_VOK_STRING_H_

#include <atomic>
#include <bit>
#include <cstdint>

#include "foundation/object.h"
#include "foundation/vok_buffer.h"

namespace vok_internal {
// The 32-bit code whose bytes in memory order are a, b, c, d.
constexpr std::uint32_t MemoryOrderCode(char a, char b, char c, char d) {
  const std::uint32_t ua = static_cast<std::uint8_t>(a), ub = static_cast<std::uint8_t>(b),
                      uc = static_cast<std::uint8_t>(c), ud = static_cast<std::uint8_t>(d);
  if constexpr (std::endian::native == std::endian::little) {
    return ua | ub << 8 | uc << 16 | ud << 24;
  } else {
    return ua << 24 | ub << 16 | uc << 8 | ud;
  }
}
}  // namespace vok_internal

// The result of a comparison; its bytes in memory order read "Less", "Equ "
// or "Grtr".
enum class VOKOrder : std::uint32_t {
  Less = vok_internal::MemoryOrderCode('L', 'e', 's', 's'),
  Equal = vok_internal::MemoryOrderCode('E', 'q', 'u', ' '),
  Greater = vok_internal::MemoryOrderCode('G', 'r', 't', 'r'),
};

// Case tables indexed by byte value: a-z to A-Z (upper) and A-Z to a-z
// (lower); every other byte maps to itself.
extern const std::uint8_t VOKUpperCaseTable[256];
extern const std::uint8_t VOKLowerCaseTable[256];

// The shared storage of a VOKString: the buffer holds the text and its NUL
// (the buffer's size is the capacity, always a multiple of 32).
class VOKStringRep : public VOKBuffer {
 public:
  VOKStringRep() = default;
  ~VOKStringRep() override;

  std::uint32_t length = 0;               // bytes of text, not counting the NUL
  std::atomic<std::int32_t> refCount{1};  // holders of this representation
  bool locked = false;                    // bytes lent out by LockBuffer

 private:
  friend class VOKString;
  // The shared empty representation, whose block lives as long as the
  // process. It is never counted: every thread takes and drops it all the
  // time, and one counter written by all of them would bounce between their
  // cores. Its count stays at 2, so no holder ever writes into it.
  VOKStringRep(std::uint8_t* staticBlock, std::uint32_t capacity);

  const bool counted_ = true;  // false only for the empty representation
};

class VOKString : public VOKObject {
 public:
  // A count (or position) meaning "up to the end".
  static constexpr std::uint32_t kToEnd = 0xFFFFFFFF;

  // Flags of Find, ReplaceAll, StartsWith, EndsWith and Compare.
  static constexpr std::uint32_t kIgnoreCase = 1;
  static constexpr std::uint32_t kBackward = 2;           // Find and ReplaceAll
  static constexpr std::uint32_t kStayAtReplacement = 4;  // ReplaceAll: resume at the match

  VOKString();
  explicit VOKString(char byte);
  VOKString(const void* bytes, std::uint32_t length);
  VOKString(const char* text);  // NOLINT: implicit on purpose; null is ""
  VOKString(const VOKString& other) noexcept;
  VOKString(VOKString&& other) noexcept;
  ~VOKString() override;

  VOKString& operator=(const VOKString& other) noexcept;
  VOKString& operator=(VOKString&& other) noexcept;
  VOKString& operator=(const char* text);
  VOKString& operator=(char byte);
  VOKString& Assign(const void* bytes, std::uint32_t length);

  std::uint32_t Length() const { return rep_->length; }
  bool IsEmpty() const { return rep_->length == 0; }
  // The NUL-terminated bytes; valid until the string is next changed or
  // destroyed.
  const char* Text() const { return reinterpret_cast<const char*>(rep_->Data()); }
  std::uint32_t Capacity() const { return rep_->Size(); }
  // The byte at i; i == Length() gives the terminator. i must not exceed
  // Length().
  char At(std::uint32_t i) const { return Text()[i]; }
  // Makes the text unique, then stores byte at i (i must be below Length()).
  void SetAt(std::uint32_t i, char byte);

  // Releases the representation and takes the shared empty one.
  void Clear();

  VOKString& Append(char byte);
  VOKString& Append(const void* bytes, std::uint32_t length);
  VOKString& Append(const char* text);
  VOKString& Append(const VOKString& other);  // appending a string to itself doubles it
  VOKString& operator+=(char byte) { return Append(byte); }
  VOKString& operator+=(const char* text) { return Append(text); }
  VOKString& operator+=(const VOKString& other) { return Append(other); }

  // Inserts before position; a position beyond the end inserts at the end.
  void Insert(std::uint32_t position, char byte);
  void Insert(std::uint32_t position, const void* bytes, std::uint32_t length);
  void Insert(std::uint32_t position, const char* text);
  void Insert(std::uint32_t position, const VOKString& other);

  // The min(count, Length() - position) bytes at position; "" when position
  // is at or beyond the end.
  VOKString Substring(std::uint32_t position, std::uint32_t count = kToEnd) const;
  // Removes the bytes Substring would return; Extract stores them in removed.
  void Extract(std::uint32_t position, std::uint32_t count, VOKString& removed);
  void Erase(std::uint32_t position, std::uint32_t count = kToEnd);

  // Replaces the min(count, Length() - position) bytes at position and
  // returns the new length minus the old; does nothing and returns 0 when
  // position is at or beyond the end.
  std::int32_t Replace(std::uint32_t position, std::uint32_t count, const void* bytes,
                       std::uint32_t byteCount);
  std::int32_t Replace(std::uint32_t position, std::uint32_t count, const VOKString& other);

  // Returns true iff the pattern occurs wholly inside the searched region and
  // stores the position of the first (forward) or last (kBackward) match.
  // Forward, the region is [start, start + range) clipped to the text;
  // backward, it is the range bytes ending at start (start beyond the end
  // means the last byte). An empty pattern is never found.
  bool Find(char byte, std::uint32_t start, std::uint32_t range, std::uint32_t flags,
            std::uint32_t& position) const;
  bool Find(const void* pattern, std::uint32_t patternLength, std::uint32_t start,
            std::uint32_t range, std::uint32_t flags, std::uint32_t& position) const;
  bool Find(const char* pattern, std::uint32_t start, std::uint32_t range, std::uint32_t flags,
            std::uint32_t& position) const;
  bool Find(const VOKString& pattern, std::uint32_t start, std::uint32_t range, std::uint32_t flags,
            std::uint32_t& position) const;

  // Replaces every match of the pattern and returns the number replaced.
  // Without kStayAtReplacement a search resumes after the inserted
  // replacement (forward) or before the match (backward), so text just
  // inserted is never searched again. With it the search resumes at the
  // match, which collapses runs ("\r\n\r\n" to "\r\n") but never ends when
  // the replacement contains the pattern.
  std::uint32_t ReplaceAll(const void* pattern, std::uint32_t patternLength,
                           const VOKString& replacement, std::uint32_t flags);
  std::uint32_t ReplaceAll(const char* pattern, const VOKString& replacement,
                           std::uint32_t flags = 0);

  // False when the prefix (suffix) is empty or longer than the text.
  bool StartsWith(const void* bytes, std::uint32_t count, std::uint32_t flags) const;
  bool StartsWith(const char* text, std::uint32_t flags = 0) const;
  bool StartsWith(const VOKString& other, std::uint32_t flags = 0) const;
  bool EndsWith(const void* bytes, std::uint32_t count, std::uint32_t flags) const;
  bool EndsWith(const char* text, std::uint32_t flags = 0) const;
  bool EndsWith(const VOKString& other, std::uint32_t flags = 0) const;

  // Three-way comparison, bytes taken as signed 8-bit values (0x80-0xFF sort
  // before 0x00-0x7F); with kIgnoreCase both sides through the upper-case
  // table.
  VOKOrder Compare(const void* bytes, std::uint32_t count, std::uint32_t flags) const;
  VOKOrder Compare(const char* text, std::uint32_t flags = 0) const;
  VOKOrder Compare(const VOKString& other, std::uint32_t flags = 0) const;

  // Convert the letters A-Z / a-z of the range in place.
  void ToUpper(std::uint32_t position = 0, std::uint32_t count = kToEnd);
  void ToLower(std::uint32_t position = 0, std::uint32_t count = kToEnd);
  void Reverse();

  // Each returns the number of bytes removed.
  std::uint32_t TrimLeading(char byte, std::uint32_t maximum = kToEnd);
  std::uint32_t TrimTrailing(char byte, std::uint32_t maximum = kToEnd);
  std::uint32_t TrimLeading(const char* set);   // every leading byte found in set
  std::uint32_t TrimTrailing(const char* set);  // every trailing byte found in set
  std::uint32_t DropLast(std::uint32_t n);

  // Gives the string a representation of its own.
  void MakeUnique();
  // Prepares capacity for n bytes of text without changing the text.
  void Reserve(std::uint32_t n);
  // Makes the length n and lends out the bytes for direct writing of up to n
  // bytes; returns null when they are already lent out.
  char* LockBuffer(std::uint32_t n);
  // Ends a LockBuffer: the length becomes n, or with kToEnd the number of
  // bytes before the first NUL. Does nothing when the bytes are not lent out.
  void UnlockBuffer(std::uint32_t n = kToEnd);

  // Makes out a buffer of exactly Length() bytes holding the text.
  void ToBuffer(VOKBuffer& out) const;

  friend bool operator==(const VOKString& a, const VOKString& b);
  friend bool operator==(const VOKString& a, const char* b);
  friend bool operator<(const VOKString& a, const VOKString& b) {
    return a.Compare(b) == VOKOrder::Less;
  }

 private:
  // Gives the string a unique representation of length n, keeping
  // min(Length(), n) bytes, and stores the NUL at n.
  void SetLength(std::uint32_t n);
  // Replaces removed bytes at position (both already clamped) by k bytes.
  void Splice(std::uint32_t position, std::uint32_t removed, const void* bytes, std::uint32_t k);
  void Adopt(VOKStringRep* rep) noexcept;
  static VOKStringRep* EmptyRep() noexcept;
  static void Unref(VOKStringRep* rep) noexcept;

  VOKStringRep* rep_;
};

VOKString operator+(const VOKString& a, const VOKString& b);
VOKString operator+(const VOKString& a, const char* b);
VOKString operator+(const char* a, const VOKString& b);

#endif  // QUORVANE_FOUNDATION_VOK_STRING_H_
