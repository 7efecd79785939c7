// Byte readers and the Base64 encoding of RFC 2045 (standard alphabet, "="
// padding, 76-character lines).
#ifndef QUORVANE_MODULE_CRYPTO_BASE64_H_
#define QUORVANE_MODULE_CRYPTO_BASE64_H_

#include <cstdint>

#include "foundation/object.h"
#include "foundation/vok_buffer.h"
#include "foundation/vok_string.h"

// A source of bytes read one at a time.
class VOKByteReader : public VOKObject {
 public:
  ~VOKByteReader() override;

  // Returns true and the next byte, or false at the end of the data; once it
  // has returned false it keeps returning false.
  virtual bool ReadByte(std::uint8_t& byte) = 0;
};

// Reads count bytes from memory, any values including 0. A null pointer or a
// count of 0 is at its end at once. The bytes are not copied: they must
// outlive the reader.
class VOKMemoryReader : public VOKByteReader {
 public:
  VOKMemoryReader(const void* bytes, std::uint32_t count);
  ~VOKMemoryReader() override;
  bool ReadByte(std::uint8_t& byte) override;

 private:
  const std::uint8_t* next_;
  const std::uint8_t* end_;
};

// Reads the characters of its own copy of a string up to (not including)
// the first NUL byte.
class VOKStringReader : public VOKByteReader {
 public:
  explicit VOKStringReader(const VOKString& text);
  ~VOKStringReader() override;
  bool ReadByte(std::uint8_t& byte) override;

 private:
  VOKString text_;
  std::uint32_t position_ = 0;
  bool ended_ = false;
};

// Returns the Base64 text of every byte the reader delivers, in lines of 76
// characters. The separator follows every full line, the last one included,
// so a text whose length is a multiple of 76 ends with it; a shorter last
// line has none. The system passes "\r\n".
VOKString EncodeBase64(VOKByteReader& reader, const VOKString& separator);

// Replaces the output's bytes by the decoding of the reader's text. CR and
// LF are skipped where a group of four begins; characters outside the
// alphabet count as 0; an incomplete last group is dropped. Never fails on
// bad input.
void DecodeBase64(VOKByteReader& reader, VOKBuffer& output);

#endif  // QUORVANE_MODULE_CRYPTO_BASE64_H_
