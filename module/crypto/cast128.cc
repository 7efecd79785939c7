// CAST-128 block encryption, its key schedule, and the OpenPGP cipher-feedback
// string encryption.
#include "crypto/cast128.h"

#include <bit>
#include <cstring>
#include <utility>

#include "crypto/base64.h"
#include "crypto/cast128_sboxes.h"
#include "crypto/prefix_generator.h"

namespace {

// The names count from 1 and the table from 0. The indexes used below are all uint8_t values, so
// no lookup can leave the 256 entries of a box.
const uint32_t (&S1)[256] = kCast128SBoxes[0];
const uint32_t (&S2)[256] = kCast128SBoxes[1];
const uint32_t (&S3)[256] = kCast128SBoxes[2];
const uint32_t (&S4)[256] = kCast128SBoxes[3];
const uint32_t (&S5)[256] = kCast128SBoxes[4];
const uint32_t (&S6)[256] = kCast128SBoxes[5];
const uint32_t (&S7)[256] = kCast128SBoxes[6];
const uint32_t (&S8)[256] = kCast128SBoxes[7];

inline uint32_t LoadBigEndian(const uint8_t* p) {
  // The casts come before the shifts because a uint8_t is promoted to a signed int, where a high
  // byte shifted by 24 would reach the sign bit. The bytes 01 23 45 67 give 0x01234567.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void StoreBigEndian(uint32_t value, uint8_t* p) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

// Byte i (0 = most significant) of the 16-byte value held in four words.
inline uint8_t ByteOf(const uint32_t (&words)[4], int i) {
  // For i = 6 this takes word 1 and shifts it right by 8, which leaves its third byte.
  return static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
}

// The subkey generation runs in four steps of eight subkeys each; every step
// derives z from x, four subkeys from z, x again from z and four subkeys from
// x, and leaves x for the next step. The odd steps (subkeys 1-8 and 17-24)
// and the even ones (9-16 and 25-32) differ only in the bytes that pick the
// subkeys. Byte indexes are written as the standard lists them.
inline void ScheduleOddStep(uint32_t (&x)[4], uint32_t* k) {
  uint32_t z[4];
  auto xb = [&x](int i) { return ByteOf(x, i); };
  auto zb = [&z](int i) { return ByteOf(z, i); };
  // The order of these four lines matters, because zb reads z as it is being filled: z[1] needs
  // the bytes of z[0], z[2] those of z[1], and z[3] those of z[2]. z[0] depends on x alone.
  z[0] = x[0] ^ S5[xb(0xD)] ^ S6[xb(0xF)] ^ S7[xb(0xC)] ^ S8[xb(0xE)] ^ S7[xb(0x8)];
  z[1] = x[2] ^ S5[zb(0x0)] ^ S6[zb(0x2)] ^ S7[zb(0x1)] ^ S8[zb(0x3)] ^ S8[xb(0xA)];
  z[2] = x[3] ^ S5[zb(0x7)] ^ S6[zb(0x6)] ^ S7[zb(0x5)] ^ S8[zb(0x4)] ^ S5[xb(0x9)];
  z[3] = x[1] ^ S5[zb(0xA)] ^ S6[zb(0x9)] ^ S7[zb(0xB)] ^ S8[zb(0x8)] ^ S6[xb(0xB)];
  k[0] = S5[zb(0x8)] ^ S6[zb(0x9)] ^ S7[zb(0x7)] ^ S8[zb(0x6)] ^ S5[zb(0x2)];
  k[1] = S5[zb(0xA)] ^ S6[zb(0xB)] ^ S7[zb(0x5)] ^ S8[zb(0x4)] ^ S6[zb(0x6)];
  k[2] = S5[zb(0xC)] ^ S6[zb(0xD)] ^ S7[zb(0x3)] ^ S8[zb(0x2)] ^ S7[zb(0x9)];
  k[3] = S5[zb(0xE)] ^ S6[zb(0xF)] ^ S7[zb(0x1)] ^ S8[zb(0x0)] ^ S8[zb(0xC)];
  // From here x is overwritten while xb still looks at it. x[1] must see the new x[0] in bytes 0
  // to 3, x[2] the new x[1] and x[3] the new x[2]. Reading from a saved copy of the old x would
  // give other subkeys.
  x[0] = z[2] ^ S5[zb(0x5)] ^ S6[zb(0x7)] ^ S7[zb(0x4)] ^ S8[zb(0x6)] ^ S7[zb(0x0)];
  x[1] = z[0] ^ S5[xb(0x0)] ^ S6[xb(0x2)] ^ S7[xb(0x1)] ^ S8[xb(0x3)] ^ S8[zb(0x2)];
  x[2] = z[1] ^ S5[xb(0x7)] ^ S6[xb(0x6)] ^ S7[xb(0x5)] ^ S8[xb(0x4)] ^ S5[zb(0x1)];
  x[3] = z[3] ^ S5[xb(0xA)] ^ S6[xb(0x9)] ^ S7[xb(0xB)] ^ S8[xb(0x8)] ^ S6[zb(0x3)];
  k[4] = S5[xb(0x3)] ^ S6[xb(0x2)] ^ S7[xb(0xC)] ^ S8[xb(0xD)] ^ S5[xb(0x8)];
  k[5] = S5[xb(0x1)] ^ S6[xb(0x0)] ^ S7[xb(0xE)] ^ S8[xb(0xF)] ^ S6[xb(0xD)];
  k[6] = S5[xb(0x7)] ^ S6[xb(0x6)] ^ S7[xb(0x8)] ^ S8[xb(0x9)] ^ S7[xb(0x3)];
  k[7] = S5[xb(0x5)] ^ S6[xb(0x4)] ^ S7[xb(0xA)] ^ S8[xb(0xB)] ^ S8[xb(0x7)];
}

inline void ScheduleEvenStep(uint32_t (&x)[4], uint32_t* k) {
  uint32_t z[4];
  auto xb = [&x](int i) { return ByteOf(x, i); };
  auto zb = [&z](int i) { return ByteOf(z, i); };
  z[0] = x[0] ^ S5[xb(0xD)] ^ S6[xb(0xF)] ^ S7[xb(0xC)] ^ S8[xb(0xE)] ^ S7[xb(0x8)];
  z[1] = x[2] ^ S5[zb(0x0)] ^ S6[zb(0x2)] ^ S7[zb(0x1)] ^ S8[zb(0x3)] ^ S8[xb(0xA)];
  z[2] = x[3] ^ S5[zb(0x7)] ^ S6[zb(0x6)] ^ S7[zb(0x5)] ^ S8[zb(0x4)] ^ S5[xb(0x9)];
  z[3] = x[1] ^ S5[zb(0xA)] ^ S6[zb(0x9)] ^ S7[zb(0xB)] ^ S8[zb(0x8)] ^ S6[xb(0xB)];
  // Compared with the odd step, the two halves trade places. The first four byte indexes of k[0]
  // to k[3] are those the odd step uses for k[4] to k[7], and the other way round; the fifth index
  // differs in its lowest bit, as in 9 here against 8 there.
  k[0] = S5[zb(0x3)] ^ S6[zb(0x2)] ^ S7[zb(0xC)] ^ S8[zb(0xD)] ^ S5[zb(0x9)];
  k[1] = S5[zb(0x1)] ^ S6[zb(0x0)] ^ S7[zb(0xE)] ^ S8[zb(0xF)] ^ S6[zb(0xC)];
  k[2] = S5[zb(0x7)] ^ S6[zb(0x6)] ^ S7[zb(0x8)] ^ S8[zb(0x9)] ^ S7[zb(0x2)];
  k[3] = S5[zb(0x5)] ^ S6[zb(0x4)] ^ S7[zb(0xA)] ^ S8[zb(0xB)] ^ S8[zb(0x6)];
  x[0] = z[2] ^ S5[zb(0x5)] ^ S6[zb(0x7)] ^ S7[zb(0x4)] ^ S8[zb(0x6)] ^ S7[zb(0x0)];
  x[1] = z[0] ^ S5[xb(0x0)] ^ S6[xb(0x2)] ^ S7[xb(0x1)] ^ S8[xb(0x3)] ^ S8[zb(0x2)];
  x[2] = z[1] ^ S5[xb(0x7)] ^ S6[xb(0x6)] ^ S7[xb(0x5)] ^ S8[xb(0x4)] ^ S5[zb(0x1)];
  x[3] = z[3] ^ S5[xb(0xA)] ^ S6[xb(0x9)] ^ S7[xb(0xB)] ^ S8[xb(0x8)] ^ S6[zb(0x3)];
  k[4] = S5[xb(0x8)] ^ S6[xb(0x9)] ^ S7[xb(0x7)] ^ S8[xb(0x6)] ^ S5[xb(0x3)];
  k[5] = S5[xb(0xA)] ^ S6[xb(0xB)] ^ S7[xb(0x5)] ^ S8[xb(0x4)] ^ S6[xb(0x7)];
  k[6] = S5[xb(0xC)] ^ S6[xb(0xD)] ^ S7[xb(0x3)] ^ S8[xb(0x2)] ^ S7[xb(0x8)];
  k[7] = S5[xb(0xE)] ^ S6[xb(0xF)] ^ S7[xb(0x1)] ^ S8[xb(0x0)] ^ S8[xb(0xD)];
}

inline uint8_t B0(uint32_t v) { return static_cast<uint8_t>(v >> 24); }
inline uint8_t B1(uint32_t v) { return static_cast<uint8_t>(v >> 16); }
inline uint8_t B2(uint32_t v) { return static_cast<uint8_t>(v >> 8); }
inline uint8_t B3(uint32_t v) { return static_cast<uint8_t>(v); }

// The three round functions share one shape and differ in where they add, subtract and XOR.
// Unsigned arithmetic wraps modulo 2^32, as the cipher needs. The parentheses fix the order, since
// mixed additions and XORs cannot be regrouped without changing the result.
inline uint32_t Round1(uint32_t d, uint32_t km, uint32_t kr) {
  uint32_t i = std::rotl(km + d, static_cast<int>(kr));
  return ((S1[B0(i)] ^ S2[B1(i)]) - S3[B2(i)]) + S4[B3(i)];
}

inline uint32_t Round2(uint32_t d, uint32_t km, uint32_t kr) {
  uint32_t i = std::rotl(km ^ d, static_cast<int>(kr));
  return ((S1[B0(i)] - S2[B1(i)]) + S3[B2(i)]) ^ S4[B3(i)];
}

inline uint32_t Round3(uint32_t d, uint32_t km, uint32_t kr) {
  uint32_t i = std::rotl(km - d, static_cast<int>(kr));
  return ((S1[B0(i)] + S2[B1(i)]) ^ S3[B2(i)]) - S4[B3(i)];
}

}  // namespace

VOKCast128::VOKCast128() = default;

VOKCast128::~VOKCast128() = default;

void VOKCast128::SetKey(const void* key, std::uint16_t length) {
  uint8_t bytes[16] = {};
  // With length 0 the key pointer is not used at all and the key is sixteen zero bytes. Bytes
  // after the sixteenth are ignored.
  if (length != 0) std::memcpy(bytes, key, length < 16 ? length : 16);
  for (int i = 0; i < 4; ++i) key_[i] = LoadBigEndian(bytes + 4 * i);
  // The schedule changes its input, so it works on a copy and key_ keeps the key itself.
  uint32_t x[4] = {key_[0], key_[1], key_[2], key_[3]};
  uint32_t k[32];
  // The four calls must run in this order, because x carries the state from one to the next. They
  // fill k[0] to k[31], eight at a time.
  ScheduleOddStep(x, k);
  ScheduleEvenStep(x, k + 8);
  ScheduleOddStep(x, k + 16);
  ScheduleEvenStep(x, k + 24);
  for (int i = 0; i < 16; ++i) {
    maskingKeys_[i] = k[i];
    // The first 16 subkeys mask and the last 16 rotate, so round i + 1 uses k[i] and k[16 + i].
    // The mask keeps the rotation within 0 to 31.
    rotationKeys_[i] = k[16 + i] & 31;
  }
}

// The halves are not exchanged after each round; instead the rounds take turns in changing l and
// r. The round functions cycle 1, 2, 3, so the sixteenth round uses Round1 again. Decrypt calls
// this too, because cipher feedback runs the block cipher forwards in both directions.
void VOKCast128::EncryptBlock(std::uint32_t& left, std::uint32_t& right) const {
  const uint32_t* km = maskingKeys_;
  const uint32_t* kr = rotationKeys_;
  uint32_t l = left;
  uint32_t r = right;
  l ^= Round1(r, km[0], kr[0]);
  r ^= Round2(l, km[1], kr[1]);
  l ^= Round3(r, km[2], kr[2]);
  r ^= Round1(l, km[3], kr[3]);
  l ^= Round2(r, km[4], kr[4]);
  r ^= Round3(l, km[5], kr[5]);
  l ^= Round1(r, km[6], kr[6]);
  r ^= Round2(l, km[7], kr[7]);
  l ^= Round3(r, km[8], kr[8]);
  r ^= Round1(l, km[9], kr[9]);
  l ^= Round2(r, km[10], kr[10]);
  r ^= Round3(l, km[11], kr[11]);
  l ^= Round1(r, km[12], kr[12]);
  r ^= Round2(l, km[13], kr[13]);
  l ^= Round3(r, km[14], kr[14]);
  r ^= Round1(l, km[15], kr[15]);
  // The halves leave crosswise: r, changed by the last round, becomes the left word. Without this
  // exchange the output would not be that of CAST-128.
  left = r;
  right = l;
}

void VOKCast128::Encrypt(const std::uint8_t* plain, std::uint32_t count, VOKBuffer& cipher) const {
  uint32_t high;
  uint32_t low;
  DrawCipherPrefix(high, low);
  EncryptWithPrefix(plain, count, high, low, cipher);
}

void VOKCast128::EncryptWithPrefix(const std::uint8_t* plain, std::uint32_t count,
                                   std::uint32_t prefixHigh, std::uint32_t prefixLow,
                                   VOKBuffer& cipher) const {
  // This rounds up without forming count + 7, which could wrap around. For count = 20 it gives 2 +
  // 1 = 3 blocks, so the ciphertext has 10 + 24 = 34 bytes.
  const uint32_t blocks = count / kBlockSize + (count % kBlockSize != 0 ? 1 : 0);
  uint8_t* out = cipher.SetSize(kHeaderSize + kBlockSize * blocks, 0);

  uint32_t l = 0;
  uint32_t r = 0;
  // The feedback register starts as eight zero bytes. After the XOR with the prefix, l and r hold
  // the first ciphertext block, which is also the input of the next encryption.
  EncryptBlock(l, r);
  l ^= prefixHigh;
  r ^= prefixLow;
  StoreBigEndian(l, out);
  StoreBigEndian(r, out + 4);
  EncryptBlock(l, r);
  // The last two prefix bytes are enciphered a second time, so that Decrypt can compare the two
  // copies. With prefixLow = 0x05060708 they are 07 and 08.
  out[8] = static_cast<uint8_t>(B0(l) ^ B2(prefixLow));
  out[9] = static_cast<uint8_t>(B1(l) ^ B3(prefixLow));

  // The resynchronisation: the feedback register restarts from C3..C10.
  l = LoadBigEndian(out + 2);
  r = LoadBigEndian(out + 6);
  uint8_t* c = out + kHeaderSize;
  for (uint32_t done = 0; done < count; done += kBlockSize, c += kBlockSize) {
    uint8_t block[kBlockSize];
    // For count = 20 the blocks take 8, 8 and 4 bytes, and the last one is filled up with four pad
    // bytes.
    const uint32_t take = count - done < kBlockSize ? count - done : kBlockSize;
    std::memcpy(block, plain + done, take);
    std::memset(block + take, kPadByte, kBlockSize - take);
    EncryptBlock(l, r);
    // l and r turn into the ciphertext block and stay as the feedback for the next one, so the
    // order of encrypting, XORing and storing must hold.
    l ^= LoadBigEndian(block);
    r ^= LoadBigEndian(block + 4);
    StoreBigEndian(l, c);
    StoreBigEndian(r, c + 4);
  }
}

bool VOKCast128::Decrypt(const std::uint8_t* cipher, std::uint32_t count, VOKBuffer& plain) const {
  if (count < kHeaderSize) {
    plain.SetSize(0, 0);
    return false;
  }
  const uint32_t length = count - kHeaderSize;
  // plain is resized before the ciphertext is read, so cipher must not point into plain's own
  // bytes.
  uint8_t* out = plain.SetSize(length, 0);

  uint32_t l = 0;
  uint32_t r = 0;
  EncryptBlock(l, r);
  // Only the low half of the prefix is recovered, because the check needs just its last two bytes.
  const uint32_t prefixLow = r ^ LoadBigEndian(cipher + 4);
  l = LoadBigEndian(cipher);
  r = LoadBigEndian(cipher + 4);
  EncryptBlock(l, r);
  // This must mirror how EncryptWithPrefix makes bytes 8 and 9. Two bytes are compared, so about
  // one wrong key in 65536 still passes.
  if ((B0(l) ^ cipher[8]) != B2(prefixLow) || (B1(l) ^ cipher[9]) != B3(prefixLow)) {
    if (length != 0) std::memset(out, 0, length);
    return false;
  }

  for (uint32_t done = 0; done < length; done += kBlockSize) {
    // The feedback register is the 8 ciphertext bytes just before this block.
    l = LoadBigEndian(cipher + done + 2);
    r = LoadBigEndian(cipher + done + 6);
    EncryptBlock(l, r);
    uint8_t stream[kBlockSize];
    StoreBigEndian(l, stream);
    StoreBigEndian(r, stream + 4);
    // A length that is no multiple of 8 is accepted: the last block then uses only the first bytes
    // of the stream.
    const uint32_t take = length - done < kBlockSize ? length - done : kBlockSize;
    const uint8_t* c = cipher + kHeaderSize + done;
    for (uint32_t i = 0; i < take; ++i) out[done + i] = stream[i] ^ c[i];
  }
  return true;
}

VOKString EncryptToText(const VOKBuffer& plain, const void* key, std::uint16_t keyLength) {
  VOKCast128 cipher;
  cipher.SetKey(key, keyLength);
  VOKBuffer ciphertext;
  cipher.Encrypt(plain.Data(), plain.Size(), ciphertext);
  // The reader only points at the bytes, so ciphertext has to live until the encoding is done.
  VOKMemoryReader reader(ciphertext.Data(), ciphertext.Size());
  return EncodeBase64(reader, "\r\n");
}

VOKDecryptResult DecryptFromText(const VOKString& text, VOKBuffer& result, const void* key,
                                 std::uint16_t keyLength) {
  VOKStringReader reader(text);
  // Decoding straight into result is what leaves the decoded bytes there when the text is too
  // short.
  DecodeBase64(reader, result);
  if (result.Size() < VOKCast128::kHeaderSize) return VOKDecryptResult::kTooShort;
  VOKCast128 cipher;
  cipher.SetKey(key, keyLength);
  VOKBuffer plain;
  const bool checked = cipher.Decrypt(result.Data(), result.Size(), plain);
  // The move happens before the outcome is looked at, so after a failed check the caller gets the
  // zero bytes and not the decoded ciphertext.
  result = std::move(plain);
  return checked ? VOKDecryptResult::kDecrypted : VOKDecryptResult::kCheckFailed;
}
