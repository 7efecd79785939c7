// VOKString: copy-on-write byte strings with capacities in steps of 32, and
// the case tables.
#include "foundation/vok_string.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/memory.h"

namespace {

// Implements byte strings that share a counted block until one of them is changed. Readers use the
// block directly; a change first makes sure that the string is its block's sole owner, and edits
// that insert or remove bytes mostly pass through Splice. Searches and ReplaceAll share one
// prepared Pattern and the Search function. The block is larger than the text, so a NUL always
// fits at the length, and the text may hold NUL bytes of its own. Empty strings share one static
// representation that is never written.
constexpr std::array<std::uint8_t, 256> MakeCaseTable(bool upper) {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int c = i;
    // Only the ASCII letters change; bytes from 0x80 up map to themselves in both tables.
    if (upper && c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (!upper && c >= 'A' && c <= 'Z') c += 'a' - 'A';
    table[i] = static_cast<std::uint8_t>(c);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kUpper = MakeCaseTable(true);
constexpr std::array<std::uint8_t, 256> kLower = MakeCaseTable(false);

// Must stay a power of two, because CapacityFor rounds with a bit mask.
constexpr std::uint32_t kGrain = 32;

// The capacity of a representation made or grown for n bytes of text: n + 1
// rounded up to a multiple of 32.
std::uint32_t CapacityFor(std::uint64_t n) {
  // 31 bytes give 63 masked to 32, and 32 bytes give 64, since the NUL needs a place too. The
  // 64-bit sum cannot wrap.
  const std::uint64_t capacity = (n + kGrain) & ~std::uint64_t{kGrain - 1};
  // The longest text that passes is 0xFFFFFFDF bytes; one more rounds to 2^32, which a 32-bit size
  // cannot hold.
  if (capacity > 0xFFFFFFFFu) throw VOKObject::MemoryAllocationFailure();
  return static_cast<std::uint32_t>(capacity);
}

// a + b, or MemoryAllocationFailure when the text would exceed 32 bits.
std::uint32_t LengthSum(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  if (sum >= 0xFFFFFFFFu) throw VOKObject::MemoryAllocationFailure();
  return static_cast<std::uint32_t>(sum);
}

// The number of bytes before the first NUL among the first limit bytes.
std::uint32_t Terminated(const char* p, std::uint32_t limit) {
  const void* nul = std::memchr(p, 0, limit);
  return nul == nullptr ? limit : static_cast<std::uint32_t>(static_cast<const char*>(nul) - p);
}

char* Bytes(VOKStringRep* rep) { return reinterpret_cast<char*>(rep->Data()); }

// A fresh unshared representation with room for n bytes of text; its length
// is n and its NUL is in place.
VOKStringRep* NewRep(std::uint32_t n) {
  // The unique_ptr frees the representation if SetSize throws. The text bytes themselves are left
  // for the caller to fill.
  std::unique_ptr<VOKStringRep> rep(new VOKStringRep);
  rep->SetSize(CapacityFor(n), 0);
  rep->length = n;
  Bytes(rep.get())[n] = 0;
  return rep.release();
}

std::uint32_t TextLength(const char* text) {
  // A null pointer counts as an empty text, which the overloads taking a C string rely on.
  return text == nullptr ? 0 : static_cast<std::uint32_t>(std::strlen(text));
}

bool PointsInto(const void* p, const VOKStringRep* rep) {
  // Compared as integers because ordering pointers into unrelated blocks has no defined result.
  // The whole block counts, not just the text in use.
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const auto start = reinterpret_cast<std::uintptr_t>(rep->Data());
  return address >= start && address < start + rep->Size();
}

// A pattern prepared for searching in one direction: its shift table holds,
// for every byte, how far the window may move when that byte is the window's
// last (forward) or first (backward) byte.
struct Pattern {
  // Only the pointer to the pattern is kept, so its bytes must outlive this object and stay
  // unchanged.
  Pattern(const void* pattern, std::uint32_t length, std::uint32_t flags)
      : bytes(static_cast<const std::uint8_t*>(pattern)),
        m(length),
        fold((flags & VOKString::kIgnoreCase) != 0 ? kUpper.data() : nullptr),
        backward((flags & VOKString::kBackward) != 0) {
    if (m == 0) return;
    // A byte that does not occur in the pattern lets the window jump by the full length. As the
    // shifts set below are smaller than m, the value m also marks an entry as not yet set.
    std::fill(std::begin(shift), std::end(shift), m);
    if (!backward) {
      for (std::uint32_t i = m; i-- > 0;) {
        std::uint32_t& entry = shift[At(bytes, i)];
        // Going from the end, the first hit for a byte is its last occurrence and gives the
        // smallest shift. For "abcb" this sets b to 0, c to 1 and a to 3; a larger shift could
        // jump over a match.
        if (entry == m) entry = m - 1 - i;
      }
    } else {
      for (std::uint32_t i = 0; i < m; ++i) {
        std::uint32_t& entry = shift[At(bytes, i)];
        // The mirror image, measured from the front: for "abcb" a is 0, b is 1 and c is 2.
        if (entry == m) entry = i;
      }
    }
  }

  std::uint8_t At(const std::uint8_t* p, std::uint64_t i) const { return fold ? fold[p[i]] : p[i]; }

  const std::uint8_t* bytes;
  std::uint32_t m;
  const std::uint8_t* fold;  // the upper-case table when case is ignored
  bool backward;
  std::uint32_t shift[256];
};

// The forward window walk over text[0, n): returns the offset of the first
// match, or n when there is none. Fold is whether bytes go through the
// upper-case table.
template <bool Fold>
std::size_t ScanForward(const std::uint8_t* text, std::size_t n, const Pattern& pattern) {
  // m must be at least 1, which Search checks first; with 0 the lookup below would read before the
  // window.
  const std::size_t m = pattern.m;
  const std::uint32_t* shift = pattern.shift;
  const std::uint8_t* p = pattern.bytes;
  auto at = [](std::uint8_t b) { return Fold ? kUpper[b] : b; };
  for (std::size_t w = 0; w + m <= n;) {
    const std::uint32_t s = shift[at(text[w + m - 1])];
    // A nonzero shift means that the window's last byte differs from the pattern's. Searching
    // "abcb" in "xxabcb", offset 0 passes this test but fails the comparison, offset 1 ends in c
    // and moves by 1, and offset 2 matches.
    if (s != 0) {
      w += s;
      continue;
    }
    // A shift of 0 already proves the last byte equal, so the comparison starts one before it and
    // runs to the front.
    std::size_t j = m - 1;
    while (j > 0 && at(text[w + j - 1]) == at(p[j - 1])) --j;
    if (j == 0) return w;
    // The shift table has nothing to say after a failed comparison, as the entry is 0, so the
    // window moves by one.
    ++w;
  }
  return n;
}

// The search of Find over text[0, length). Returns true iff found.
bool Search(const std::uint8_t* text, std::uint32_t length, const Pattern& pattern,
            std::uint32_t start, std::uint32_t range, std::uint32_t& position) {
  // position is written only when a match is found; the caller's value stays otherwise.
  const std::uint32_t m = pattern.m;
  const std::uint32_t* shift = pattern.shift;
  if (!pattern.backward) {
    if (start >= length) return false;
    const std::uint64_t regionLength = std::min<std::uint64_t>(range, length - start);
    if (m == 0 || regionLength == 0 || m > regionLength) return false;
    const std::uint8_t* region = text + start;
    const auto n = static_cast<std::size_t>(regionLength);
    const std::size_t found = pattern.fold != nullptr ? ScanForward<true>(region, n, pattern)
                                                      : ScanForward<false>(region, n, pattern);
    if (found == n) return false;
    position = static_cast<std::uint32_t>(start + found);
    return true;
  }
  if (length == 0) return false;
  // A start past the end means the last byte, which lets ReplaceAll begin a backward search with
  // kToEnd.
  if (start >= length) start = length - 1;
  // The region ends at start, inclusive, and a match must lie wholly inside it. With start 9,
  // range 4 and a pattern of 2 bytes, the region is 6 to 9 and the first window begins at 8. The
  // sum is formed in 64 bits so that start + 1 cannot wrap.
  const std::uint64_t regionLength = std::min<std::uint64_t>(range, std::uint64_t{start} + 1);
  if (m == 0 || regionLength == 0 || m > regionLength) return false;
  const std::int64_t regionStart = static_cast<std::int64_t>(start) + 1 - regionLength;
  // w is signed because the last move may take it below 0, which must end the loop and not wrap.
  std::int64_t w = static_cast<std::int64_t>(start) + 1 - m;
  while (w >= regionStart) {
    const std::uint32_t s = shift[pattern.At(text, w)];
    if (s != 0) {
      w -= s;
      continue;
    }
    // The window's first byte is known to match here, so the comparison goes from the last byte
    // down to the second.
    std::uint32_t j = m - 1;
    while (j > 0 && pattern.At(text, w + j) == pattern.At(pattern.bytes, j)) --j;
    if (j == 0) {
      position = static_cast<std::uint32_t>(w);
      return true;
    }
    --w;
  }
  return false;
}

bool SameBytes(const char* a, const char* b, std::uint32_t n, std::uint32_t flags) {
  if ((flags & VOKString::kIgnoreCase) == 0) return std::memcmp(a, b, n) == 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (kUpper[static_cast<std::uint8_t>(a[i])] != kUpper[static_cast<std::uint8_t>(b[i])]) {
      return false;
    }
  }
  return true;
}

}  // namespace

const std::uint8_t VOKUpperCaseTable[256] = {
#define VOK_ROW(i) kUpper[i], kUpper[i + 1], kUpper[i + 2], kUpper[i + 3]
#define VOK_ROW16(i) VOK_ROW(i), VOK_ROW(i + 4), VOK_ROW(i + 8), VOK_ROW(i + 12)
#define VOK_ROW64(i) VOK_ROW16(i), VOK_ROW16(i + 16), VOK_ROW16(i + 32), VOK_ROW16(i + 48)
    VOK_ROW64(0), VOK_ROW64(64), VOK_ROW64(128), VOK_ROW64(192)};
#undef VOK_ROW
// VOK_ROW16 and VOK_ROW64 look up VOK_ROW when they are used, so redefining this one macro makes
// them read from the lower-case table.
#define VOK_ROW(i) kLower[i], kLower[i + 1], kLower[i + 2], kLower[i + 3]
const std::uint8_t VOKLowerCaseTable[256] = {VOK_ROW64(0), VOK_ROW64(64), VOK_ROW64(128),
                                             VOK_ROW64(192)};
#undef VOK_ROW
#undef VOK_ROW16
#undef VOK_ROW64

VOKStringRep::~VOKStringRep() = default;

VOKStringRep::VOKStringRep(std::uint8_t* staticBlock, std::uint32_t capacity) : counted_(false) {
  data_ = staticBlock;
  size_ = capacity;
  // A count of 2 makes the tests for a sole owner fail, so writers take a fresh block and the
  // static one stays empty. As counted_ is false, the count never changes and the object is never
  // deleted.
  refCount.store(2, std::memory_order_relaxed);
}

VOKStringRep* VOKString::EmptyRep() noexcept {
  // Built in static storage and never destroyed.
  alignas(VOKStringRep) static unsigned char storage[sizeof(VOKStringRep)];
  // Static storage starts as zeros, so the NUL is already in place. The local statics are
  // initialized once even when threads get here together.
  static std::uint8_t block[kGrain];
  static VOKStringRep* const rep = new (storage) VOKStringRep(block, kGrain);
  return rep;
}

void VOKString::Adopt(VOKStringRep* rep) noexcept {
  // Relaxed order is enough for an increment, since the caller already has access to a live
  // reference. The old rep_ is not released here; a caller that has one must do so.
  if (rep->counted_) rep->refCount.fetch_add(1, std::memory_order_relaxed);
  rep_ = rep;
}

void VOKString::Unref(VOKStringRep* rep) noexcept {
  // The ordering makes the writes of the other former owners visible to the thread that deletes
  // the block.
  if (rep->counted_ && rep->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep;
}

VOKString::VOKString() { Adopt(EmptyRep()); }

VOKString::VOKString(char byte) : rep_(NewRep(1)) { Bytes(rep_)[0] = byte; }

VOKString::VOKString(const void* bytes, std::uint32_t length) {
  if (length == 0) {
    Adopt(EmptyRep());
    return;
  }
  rep_ = NewRep(length);
  std::memcpy(Bytes(rep_), bytes, length);
}

VOKString::VOKString(const char* text) : VOKString(text, TextLength(text)) {}

VOKString::VOKString(const VOKString& other) noexcept : VOKObject() { Adopt(other.rep_); }

VOKString::VOKString(VOKString&& other) noexcept : VOKObject(), rep_(other.rep_) {
  // The source becomes a valid empty string and not a null one, so it can still be used.
  other.Adopt(EmptyRep());
}

VOKString::~VOKString() { Unref(rep_); }

VOKString& VOKString::operator=(const VOKString& other) noexcept {
  // Strings that already share a block need no change, which also covers assignment to itself.
  if (rep_ != other.rep_) {
    VOKStringRep* old = rep_;
    Adopt(other.rep_);
    Unref(old);
  }
  return *this;
}

VOKString& VOKString::operator=(VOKString&& other) noexcept {
  // The old text moves into other and lives until that string is changed or destroyed.
  std::swap(rep_, other.rep_);
  return *this;
}

VOKString& VOKString::operator=(const char* text) { return Assign(text, TextLength(text)); }

VOKString& VOKString::operator=(char byte) { return Assign(&byte, 1); }

VOKString& VOKString::Assign(const void* bytes, std::uint32_t length) {
  // The block is reused only when it has no other owner and also has room for the NUL, hence the
  // strict comparison. The acquire load pairs with the release in Unref, so the former owners are
  // done with the block.
  if (rep_->refCount.load(std::memory_order_acquire) == 1 && rep_->Size() > length) {
    // memmove, because the bytes may be part of this string's own text.
    std::memmove(Bytes(rep_), bytes, length);
    rep_->length = length;
    Bytes(rep_)[length] = 0;
  } else if (length == 0) {
    Clear();
  } else {
    VOKStringRep* fresh = NewRep(length);
    // Copied before the old block is released, as the bytes may lie in it.
    std::memcpy(Bytes(fresh), bytes, length);
    Unref(rep_);
    rep_ = fresh;
  }
  return *this;
}

void VOKString::SetLength(std::uint32_t n) {
  if (rep_->refCount.load(std::memory_order_acquire) == 1) {
    // Bytes gained by growing are not set; the caller fills them.
    if (rep_->Size() <= n) rep_->SetSize(CapacityFor(n), VOKBuffer::kPreserve);
    rep_->length = n;
  } else {
    VOKStringRep* fresh = NewRep(n);
    // Copies the shorter of the two lengths, since the new text may be shorter than the old one.
    std::memcpy(Bytes(fresh), Bytes(rep_), std::min(rep_->length, n));
    Unref(rep_);
    rep_ = fresh;
  }
  Bytes(rep_)[n] = 0;
}

void VOKString::MakeUnique() {
  // With the length unchanged, SetLength on a shared block does nothing but copy it.
  if (rep_->refCount.load(std::memory_order_acquire) != 1) SetLength(rep_->length);
}

void VOKString::Reserve(std::uint32_t n) {
  const std::uint32_t length = rep_->length;
  if (rep_->refCount.load(std::memory_order_acquire) == 1) {
    if (rep_->Size() <= n) rep_->SetSize(CapacityFor(n), VOKBuffer::kPreserve);
    return;
  }
  // A request below the current length must not cut the text, so the larger of the two counts.
  VOKStringRep* fresh = NewRep(std::max(n, length));
  std::memcpy(Bytes(fresh), Bytes(rep_), length);
  // NewRep set the length to the room asked for; it must go back to that of the text.
  fresh->length = length;
  Bytes(fresh)[length] = 0;
  Unref(rep_);
  rep_ = fresh;
}

void VOKString::SetAt(std::uint32_t i, char byte) {
  // The index is not checked; it must be below the length.
  MakeUnique();
  Bytes(rep_)[i] = byte;
}

void VOKString::Clear() {
  VOKStringRep* old = rep_;
  // The block is given up, not kept for reuse, so a later Append allocates again.
  Adopt(EmptyRep());
  Unref(old);
}

// Replaces the removed bytes at position by the k given bytes; position and
// removed are already clamped. Bytes that lie in this string's own block are
// copied before anything moves.
void VOKString::Splice(std::uint32_t position, std::uint32_t removed, const void* bytes,
                       std::uint32_t k) {
  if (removed == 0 && k == 0) return;
  if (k != 0 && PointsInto(bytes, rep_)) {
    // The copy has its own block, so the inner call does not come back here.
    const VOKString copy(bytes, k);
    Splice(position, removed, copy.Text(), k);
    return;
  }
  const std::uint32_t length = rep_->length;
  const std::uint32_t tail = length - position - removed;
  if (k > removed) {
    // Growing makes room first and then moves the tail. Replacing 2 bytes at 1 in "abcdef" by 4
    // gives length 8, and the 3 tail bytes move from 3 to 5.
    SetLength(LengthSum(length - removed, k));
    std::memmove(Bytes(rep_) + position + k, Bytes(rep_) + position + removed, tail);
  } else {
    MakeUnique();
    if (k < removed) {
      // Shrinking moves the tail first, because SetLength writes the NUL at the new end, where
      // tail bytes may still stand. Replacing 3 bytes at 1 in "abcdef" by 1 moves "ef" from 4 to 2
      // and then sets length 4.
      std::memmove(Bytes(rep_) + position + k, Bytes(rep_) + position + removed, tail);
      SetLength(length - removed + k);
    }
  }
  if (k != 0) std::memcpy(Bytes(rep_) + position, bytes, k);
}

VOKString& VOKString::Append(char byte) {
  const std::uint32_t length = rep_->length;
  // Room is needed for the byte and for the NUL after it; otherwise Splice grows or copies the
  // block.
  if (rep_->refCount.load(std::memory_order_acquire) == 1 && rep_->Size() > length + 1) {
    char* p = Bytes(rep_);
    p[length] = byte;
    p[length + 1] = 0;
    rep_->length = length + 1;
    return *this;
  }
  Splice(length, 0, &byte, 1);
  return *this;
}

VOKString& VOKString::Append(const void* bytes, std::uint32_t length) {
  const std::uint32_t old = rep_->length;
  if (rep_->refCount.load(std::memory_order_acquire) == 1 &&
      std::uint64_t{rep_->Size()} > std::uint64_t{old} + length) {
    char* p = Bytes(rep_);
    // The block stays where it is on this path, so appending part of the string's own text is fine
    // with memmove. On the other path Splice makes the copy.
    std::memmove(p + old, bytes, length);
    p[old + length] = 0;
    rep_->length = old + length;
    return *this;
  }
  Splice(old, 0, bytes, length);
  return *this;
}

VOKString& VOKString::Append(const char* text) { return Append(text, TextLength(text)); }

VOKString& VOKString::Append(const VOKString& other) {
  return Append(other.Text(), other.Length());
}

void VOKString::Insert(std::uint32_t position, char byte) { Insert(position, &byte, 1); }

void VOKString::Insert(std::uint32_t position, const void* bytes, std::uint32_t length) {
  // A position past the end appends.
  Splice(std::min(position, rep_->length), 0, bytes, length);
}

void VOKString::Insert(std::uint32_t position, const char* text) {
  Insert(position, text, TextLength(text));
}

void VOKString::Insert(std::uint32_t position, const VOKString& other) {
  Insert(position, other.Text(), other.Length());
}

VOKString VOKString::Substring(std::uint32_t position, std::uint32_t count) const {
  const std::uint32_t length = rep_->length;
  if (position >= length) return VOKString();
  const std::uint32_t n = std::min(count, length - position);
  // Taking the whole text shares the block and copies no bytes.
  if (n == length) return *this;
  return VOKString(Text() + position, n);
}

void VOKString::Extract(std::uint32_t position, std::uint32_t count, VOKString& removed) {
  // The piece is taken before Erase changes the text, and removed is assigned last, so even this
  // string may be passed for it and ends up holding the piece.
  VOKString piece = Substring(position, count);
  Erase(position, count);
  removed = std::move(piece);
}

void VOKString::Erase(std::uint32_t position, std::uint32_t count) {
  const std::uint32_t length = rep_->length;
  if (position >= length) return;
  Splice(position, std::min(count, length - position), nullptr, 0);
}

std::int32_t VOKString::Replace(std::uint32_t position, std::uint32_t count, const void* bytes,
                                std::uint32_t byteCount) {
  const std::uint32_t length = rep_->length;
  // Unlike Insert, a position at or past the end does nothing and gives 0.
  if (position >= length) return 0;
  const std::uint32_t removed = std::min(count, length - position);
  Splice(position, removed, bytes, byteCount);
  // The result is the change in length: 5 bytes in place of 2 give 3.
  return static_cast<std::int32_t>(std::int64_t{byteCount} - removed);
}

std::int32_t VOKString::Replace(std::uint32_t position, std::uint32_t count,
                                const VOKString& other) {
  return Replace(position, count, other.Text(), other.Length());
}

bool VOKString::Find(char byte, std::uint32_t start, std::uint32_t range, std::uint32_t flags,
                     std::uint32_t& position) const {
  return Find(&byte, 1, start, range, flags, position);
}

bool VOKString::Find(const void* pattern, std::uint32_t patternLength, std::uint32_t start,
                     std::uint32_t range, std::uint32_t flags, std::uint32_t& position) const {
  return Search(rep_->Data(), rep_->length, Pattern(pattern, patternLength, flags), start, range,
                position);
}

bool VOKString::Find(const char* pattern, std::uint32_t start, std::uint32_t range,
                     std::uint32_t flags, std::uint32_t& position) const {
  return Find(pattern, TextLength(pattern), start, range, flags, position);
}

bool VOKString::Find(const VOKString& pattern, std::uint32_t start, std::uint32_t range,
                     std::uint32_t flags, std::uint32_t& position) const {
  return Find(pattern.Text(), pattern.Length(), start, range, flags, position);
}

std::uint32_t VOKString::ReplaceAll(const void* pattern, std::uint32_t patternLength,
                                    const VOKString& replacement, std::uint32_t flags) {
  const bool backward = (flags & kBackward) != 0;
  const bool stay = (flags & kStayAtReplacement) != 0;
  // The pattern may be part of this string's text, which the replacements
  // change; search for a copy.
  const VOKString needle(pattern, patternLength);
  // Shares the block of the replacement and so keeps its text even when the replacement is this
  // string.
  const VOKString with(replacement);
  std::uint32_t start = backward ? kToEnd : 0;
  std::uint32_t count = 0;
  std::uint32_t found;
  // Points into needle, which therefore has to live as long as the loop. The shift table is built
  // once for all rounds.
  const Pattern prepared(needle.Text(), patternLength, flags);
  // The data and length are read anew each round, since Replace may have moved the text to another
  // block.
  while (Search(rep_->Data(), rep_->length, prepared, start, kToEnd, found)) {
    Replace(found, patternLength, with);
    ++count;
    if (stay) {
      // Searching again from the same offset also finds matches that the replacement completes.
      // Forward, "aa" to "a" turns "aaaa" into "a" with a count of 3; without the flag it gives
      // "aa" and 2.
      start = found;
    } else if (!backward) {
      // Going on after the inserted text lets a replacement contain the pattern, as in "a" to
      // "aa", and still end.
      start = found + with.Length();
    } else {
      // Backward, the search goes on before the match, so that text just
      // inserted is never searched again.
      if (found == 0) break;
      start = found - 1;
    }
  }
  return count;
}

std::uint32_t VOKString::ReplaceAll(const char* pattern, const VOKString& replacement,
                                    std::uint32_t flags) {
  return ReplaceAll(pattern, TextLength(pattern), replacement, flags);
}

bool VOKString::StartsWith(const void* bytes, std::uint32_t count, std::uint32_t flags) const {
  // An empty prefix counts as no match.
  if (count == 0 || count > rep_->length) return false;
  return SameBytes(Text(), static_cast<const char*>(bytes), count, flags);
}

bool VOKString::StartsWith(const char* text, std::uint32_t flags) const {
  return StartsWith(text, TextLength(text), flags);
}

bool VOKString::StartsWith(const VOKString& other, std::uint32_t flags) const {
  return StartsWith(other.Text(), other.Length(), flags);
}

bool VOKString::EndsWith(const void* bytes, std::uint32_t count, std::uint32_t flags) const {
  if (count == 0 || count > rep_->length) return false;
  // The check above ensures that the subtraction cannot wrap.
  return SameBytes(Text() + (rep_->length - count), static_cast<const char*>(bytes), count, flags);
}

bool VOKString::EndsWith(const char* text, std::uint32_t flags) const {
  return EndsWith(text, TextLength(text), flags);
}

bool VOKString::EndsWith(const VOKString& other, std::uint32_t flags) const {
  return EndsWith(other.Text(), other.Length(), flags);
}

VOKOrder VOKString::Compare(const void* bytes, std::uint32_t count, std::uint32_t flags) const {
  const auto* mine = rep_->Data();
  const auto* theirs = static_cast<const std::uint8_t*>(bytes);
  const std::uint32_t length = rep_->length;
  if (mine == theirs && length == count) return VOKOrder::Equal;
  const bool fold = (flags & kIgnoreCase) != 0;
  const std::uint32_t n = std::min(length, count);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Bytes compare as signed values, so 0xE9 is -23 and sorts before "A". Code that relies on
    // this order must not mix it with memcmp, which compares unsigned.
    const auto a = static_cast<std::int8_t>(fold ? kUpper[mine[i]] : mine[i]);
    const auto b = static_cast<std::int8_t>(fold ? kUpper[theirs[i]] : theirs[i]);
    if (a != b) return a < b ? VOKOrder::Less : VOKOrder::Greater;
  }
  // When the common part is equal the shorter text comes first: "ab" is less than "abc".
  if (length < count) return VOKOrder::Less;
  return length == count ? VOKOrder::Equal : VOKOrder::Greater;
}

VOKOrder VOKString::Compare(const char* text, std::uint32_t flags) const {
  return Compare(text, TextLength(text), flags);
}

VOKOrder VOKString::Compare(const VOKString& other, std::uint32_t flags) const {
  if (rep_ == other.rep_) return VOKOrder::Equal;
  return Compare(other.Text(), other.Length(), flags);
}

void VOKString::ToUpper(std::uint32_t position, std::uint32_t count) {
  const std::uint32_t length = rep_->length;
  if (position >= length) return;
  MakeUnique();
  // The pointer must be taken after MakeUnique, which may replace the block.
  std::uint8_t* p = rep_->Data() + position;
  for (std::uint32_t i = 0, n = std::min(count, length - position); i < n; ++i) p[i] = kUpper[p[i]];
}

void VOKString::ToLower(std::uint32_t position, std::uint32_t count) {
  const std::uint32_t length = rep_->length;
  if (position >= length) return;
  MakeUnique();
  std::uint8_t* p = rep_->Data() + position;
  for (std::uint32_t i = 0, n = std::min(count, length - position); i < n; ++i) p[i] = kLower[p[i]];
}

void VOKString::Reverse() {
  // Fewer than two bytes stay as they are, and a shared block stays shared.
  if (rep_->length < 2) return;
  MakeUnique();
  std::reverse(Bytes(rep_), Bytes(rep_) + rep_->length);
}

std::uint32_t VOKString::TrimLeading(char byte, std::uint32_t maximum) {
  const std::uint32_t limit = std::min(maximum, rep_->length);
  std::uint32_t n = 0;
  while (n < limit && Text()[n] == byte) ++n;
  // With n at 0 this changes nothing and does not copy a shared block.
  Erase(0, n);
  return n;
}

std::uint32_t VOKString::TrimTrailing(char byte, std::uint32_t maximum) {
  const std::uint32_t length = rep_->length;
  const std::uint32_t limit = std::min(maximum, length);
  std::uint32_t n = 0;
  while (n < limit && Text()[length - 1 - n] == byte) ++n;
  Erase(length - n, n);
  return n;
}

std::uint32_t VOKString::TrimLeading(const char* set) {
  // The length leaves out the set's closing NUL, so a NUL in the text is not trimmed.
  const std::uint32_t setLength = TextLength(set);
  const std::uint32_t length = rep_->length;
  std::uint32_t n = 0;
  while (n < length && std::memchr(set, Text()[n], setLength) != nullptr) ++n;
  Erase(0, n);
  return n;
}

std::uint32_t VOKString::TrimTrailing(const char* set) {
  const std::uint32_t setLength = TextLength(set);
  const std::uint32_t length = rep_->length;
  std::uint32_t n = 0;
  while (n < length && std::memchr(set, Text()[length - 1 - n], setLength) != nullptr) ++n;
  Erase(length - n, n);
  return n;
}

std::uint32_t VOKString::DropLast(std::uint32_t n) {
  const std::uint32_t removed = std::min(n, rep_->length);
  Erase(rep_->length - removed, removed);
  return removed;
}

char* VOKString::LockBuffer(std::uint32_t n) {
  // A second lock gets null until UnlockBuffer is called.
  if (rep_->locked) return nullptr;
  // This also gives the string a block of its own before the flag is set, so the static empty one
  // is never locked. The caller gets n bytes and the place of the NUL.
  SetLength(n);
  rep_->locked = true;
  return Bytes(rep_);
}

void VOKString::UnlockBuffer(std::uint32_t n) {
  if (!rep_->locked) return;
  char* p = Bytes(rep_);
  // The caller cannot have written past the block; its last byte is kept for
  // the NUL.
  const std::uint32_t last = rep_->Size() - 1;
  // With kToEnd the text ends at the first NUL the caller left; otherwise n is used, cut to what
  // the block can hold.
  const std::uint32_t length = n == kToEnd ? Terminated(p, last) : std::min(n, last);
  rep_->length = length;
  p[length] = 0;
  rep_->locked = false;
}

void VOKString::ToBuffer(VOKBuffer& out) const {
  // The NUL is not part of the copy.
  out.SetSize(rep_->length, 0);
  if (rep_->length != 0) std::memcpy(out.Data(), Text(), rep_->length);
}

bool operator==(const VOKString& a, const VOKString& b) {
  // Lengths are compared first, so memcmp never reads past the shorter text, and NUL bytes inside
  // count like others.
  return a.rep_ == b.rep_ ||
         (a.Length() == b.Length() && std::memcmp(a.Text(), b.Text(), a.Length()) == 0);
}

bool operator==(const VOKString& a, const char* b) {
  const std::uint32_t n = TextLength(b);
  // A text with a NUL inside never equals a C string, which ends at its first one.
  return a.Length() == n && std::memcmp(a.Text(), b, n) == 0;
}

VOKString operator+(const VOKString& a, const VOKString& b) {
  // result shares the block of a until Append gives it its own, so a is not changed.
  VOKString result(a);
  result.Append(b);
  return result;
}

VOKString operator+(const VOKString& a, const char* b) {
  VOKString result(a);
  result.Append(b);
  return result;
}

VOKString operator+(const char* a, const VOKString& b) {
  VOKString result(a);
  result.Append(b);
  return result;
}
