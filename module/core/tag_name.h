// VOKTagName: the identity of a page tag, a name whose key ignores letter case.
#ifndef QUORVANE_CORE_TAG_NAME_H_
#define QUORVANE_CORE_TAG_NAME_H_

#include <cstdint>

#include "foundation/hashed_name.h"
#include "foundation/object.h"
#include "foundation/vok_string.h"

class VOKTagName : public VOKObject {
 public:
  // The key is computed over the lower-cased text; the text keeps its letter case.
  explicit VOKTagName(const VOKString& text) : name_(text, VOKHashedName::kLowerCase) {}
  explicit VOKTagName(const char* text) : name_(text, VOKHashedName::kLowerCase) {}
  VOKTagName(const VOKTagName& other) = default;
  VOKTagName& operator=(const VOKTagName& other) = default;
  ~VOKTagName() override;

  const VOKString& Text() const { return name_.Text(); }
  std::uint32_t Key() const { return name_.Key(); }
  const VOKHashedName& Name() const { return name_; }

 private:
  VOKHashedName name_;
};

#endif  // QUORVANE_CORE_TAG_NAME_H_
