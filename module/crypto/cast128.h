// CAST-128 (RFC 2144, 128-bit key, 16 rounds) and the string encryption built
// on it: OpenPGP cipher feedback (RFC 4880, 13.9) with a random 8-byte prefix,
// two check bytes and the resynchronisation, written as Base64 text.
#ifndef QUORVANE_MODULE_CRYPTO_CAST128_H_
#define QUORVANE_MODULE_CRYPTO_CAST128_H_

#include <cstdint>

#include "foundation/object.h"
#include "foundation/vok_buffer.h"
#include "foundation/vok_string.h"

// The cipher object: one key, used for one call; not shared between threads.
class VOKCast128 : public VOKObject {
 public:
  // Bytes of ciphertext in front of the enciphered plaintext: the enciphered
  // prefix (8) and the two check bytes.
  static constexpr std::uint32_t kHeaderSize = 10;
  static constexpr std::uint32_t kBlockSize = 8;
  // The byte that fills the plaintext up to a whole block.
  static constexpr std::uint8_t kPadByte = 0;

  VOKCast128();
  ~VOKCast128() override;

  // Takes the first min(length, 16) key bytes, fills up to 16 bytes with
  // zeros and derives the subkeys. Every key is used as a 128-bit key with
  // 16 rounds, however short.
  void SetKey(const void* key, std::uint16_t length);

  // Encrypts one block in place: left holds bytes 0-3, right bytes 4-7, both
  // big-endian.
  void EncryptBlock(std::uint32_t& left, std::uint32_t& right) const;

  // Makes cipher the ciphertext of count plaintext bytes,
  // kHeaderSize + 8 * ceil(count / 8) bytes long, with a prefix drawn from
  // the process-wide prefix generator.
  void Encrypt(const std::uint8_t* plain, std::uint32_t count, VOKBuffer& cipher) const;

  // As Encrypt, with the prefix given: prefixHigh is written big-endian as
  // bytes R1..R4, prefixLow as R5..R8.
  void EncryptWithPrefix(const std::uint8_t* plain, std::uint32_t count, std::uint32_t prefixHigh,
                         std::uint32_t prefixLow, VOKBuffer& cipher) const;

  // Decrypts count ciphertext bytes (at least kHeaderSize) into
  // count - kHeaderSize plaintext bytes. Returns true iff the check bytes
  // agree with the prefix; otherwise plain holds count - kHeaderSize zero
  // bytes (an empty buffer when count is below kHeaderSize).
  bool Decrypt(const std::uint8_t* cipher, std::uint32_t count, VOKBuffer& plain) const;

 private:
  std::uint32_t key_[4] = {};            // the 16 key bytes as big-endian words, always 128 bits
  std::uint32_t maskingKeys_[16] = {};   // Km1..Km16
  std::uint32_t rotationKeys_[16] = {};  // Kr1..Kr16, low 5 bits
};

// How DecryptFromText ended. Only kDecrypted means the buffer holds the
// plaintext.
enum class VOKDecryptResult {
  // The buffer holds the plaintext followed by its zero padding (the
  // plaintext length rounded up to a multiple of 8).
  kDecrypted,
  // The text decodes to fewer than 10 bytes, too short for a ciphertext; the
  // buffer holds those decoded bytes, not decrypted. (Ten bytes are the
  // ciphertext of an empty plaintext and decrypt to an empty buffer.)
  kTooShort,
  // The check bytes do not match: a wrong key or a damaged or forged text.
  // The buffer holds (decoded length - 10) zero bytes, so a caller that drops
  // trailing zero bytes sees an empty value.
  kCheckFailed,
};

// Returns the Base64 text (76-character lines ending "\r\n") of the
// ciphertext of plain's bytes under the key; plain is unchanged. A fresh
// random prefix makes every call's text different.
VOKString EncryptToText(const VOKBuffer& plain, const void* key, std::uint16_t keyLength);

// Decodes text (Base64, line breaks allowed) and decrypts it under the key
// into result; see VOKDecryptResult for what result holds in each case.
VOKDecryptResult DecryptFromText(const VOKString& text, VOKBuffer& result, const void* key,
                                 std::uint16_t keyLength);

#endif  // QUORVANE_MODULE_CRYPTO_CAST128_H_
