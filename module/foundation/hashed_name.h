// VOKHashedName: a name together with the CRC-32 key of its (usually
// lower-cased) text. Keywords are compared by key alone, so that one integer
// comparison matches names regardless of letter case.
#ifndef QUORVANE_FOUNDATION_HASHED_NAME_H_
#define QUORVANE_FOUNDATION_HASHED_NAME_H_

#include <cstdint>

#include "foundation/object.h"
#include "foundation/vok_string.h"

class VOKHashedName : public VOKObject {
 public:
  // Flag of the constructors: the key is computed over the lower-cased text
  // (the stored text keeps its letter case).
  static constexpr std::uint32_t kLowerCase = 1;

  // The empty name: text "", key 0xFFFFFFFF.
  VOKHashedName();
  VOKHashedName(const VOKString& text, std::uint32_t flags);
  VOKHashedName(const char* text, std::uint32_t flags);
  VOKHashedName(const VOKHashedName& other) = default;
  VOKHashedName& operator=(const VOKHashedName& other) = default;
  ~VOKHashedName() override;

  const VOKString& Text() const { return text_; }
  std::uint32_t Key() const { return key_; }

  // Two names denote the same name iff their keys are equal.
  friend bool operator==(const VOKHashedName& a, const VOKHashedName& b) {
    return a.key_ == b.key_;
  }

 private:
  VOKString text_;
  std::uint32_t key_;
};

#endif  // QUORVANE_FOUNDATION_HASHED_NAME_H_
