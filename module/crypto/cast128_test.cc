// Tests of the CAST-128 block cipher (against the standard's vectors and
// nettle) and of the OpenPGP cipher-feedback string encryption (against a
// reference built on nettle, and against GnuPG).
#include "crypto/cast128.h"

#include <nettle/cast128.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "gtest/gtest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The tests that need no particular key share this one; it is also the key of the standard's
// vector and the start value of the maintenance test.
const uint8_t kRfcKey[16] = {0x01, 0x23, 0x45, 0x67, 0x12, 0x34, 0x56, 0x78,
                             0x23, 0x45, 0x67, 0x89, 0x34, 0x56, 0x78, 0x9A};

uint32_t Load(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void Store(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Encrypts 8 bytes in place with our cipher.
void EncryptBytes(const VOKCast128& cipher, uint8_t* block) {
  // EncryptBlock works on words, so the bytes are loaded and stored big-endian. The bytes 01 23 45
  // 67 89 AB CD EF become 0x01234567 and 0x89ABCDEF.
  uint32_t l = Load(block);
  uint32_t r = Load(block + 4);
  cipher.EncryptBlock(l, r);
  Store(l, block);
  Store(r, block + 4);
}

Bytes ToBytes(const VOKBuffer& buffer) {
  return Bytes(buffer.Data(), buffer.Data() + buffer.Size());
}

VOKBuffer ToBuffer(const Bytes& bytes) {
  VOKBuffer buffer;
  uint8_t* data = buffer.SetSize(static_cast<uint32_t>(bytes.size()), 0);
  // An empty vector may have a null data pointer, which must not be handed to memcpy even with
  // size 0.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return buffer;
}

Bytes RandomBytes(std::mt19937& random, size_t n) {
  Bytes bytes(n);
  // Each byte is the low 8 bits of one draw. The generator belongs to the caller, so the order of
  // calls decides which bytes a test gets.
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(Cast128Test, MatchesTheStandardsVectorFor128BitKeys) {
  VOKCast128 cipher;
  cipher.SetKey(kRfcKey, 16);
  uint8_t block[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EncryptBytes(cipher, block);
  const uint8_t expected[8] = {0x23, 0x8B, 0x4F, 0xE5, 0x84, 0x7E, 0x44, 0xB2};
  EXPECT_EQ(0, std::memcmp(block, expected, 8));
}

// The standard's maintenance test: a million rounds of keys encrypting each
// other.
TEST(Cast128Test, PassesTheStandardsMaintenanceTest) {
  uint8_t a[16];
  uint8_t b[16];
  std::memcpy(a, kRfcKey, 16);
  std::memcpy(b, kRfcKey, 16);
  VOKCast128 cipher;
  // a and b are 16 bytes, each encrypted as two independent blocks. The second key is a as just
  // encrypted, so the order inside the loop matters. An error in any round carries over into all
  // later keys and shows in the final values.
  for (int i = 0; i < 1000000; ++i) {
    cipher.SetKey(b, 16);
    EncryptBytes(cipher, a);
    EncryptBytes(cipher, a + 8);
    cipher.SetKey(a, 16);
    EncryptBytes(cipher, b);
    EncryptBytes(cipher, b + 8);
  }
  const uint8_t expectedA[16] = {0xEE, 0xA9, 0xD0, 0xA2, 0x49, 0xFD, 0x3B, 0xA6,
                                 0xB3, 0x43, 0x6F, 0xB8, 0x9D, 0x6D, 0xCA, 0x92};
  const uint8_t expectedB[16] = {0xB2, 0xC9, 0x5E, 0xB0, 0x0C, 0x31, 0xAD, 0x71,
                                 0x80, 0xAC, 0x05, 0xB8, 0xE8, 0x3D, 0x69, 0x6E};
  EXPECT_EQ(0, std::memcmp(a, expectedA, 16));
  EXPECT_EQ(0, std::memcmp(b, expectedB, 16));
}

TEST(Cast128Test, AgreesWithNettleOnRandomKeysAndBlocks) {
  std::mt19937 random(2144);
  for (int trial = 0; trial < 2000; ++trial) {
    const Bytes key = RandomBytes(random, 16);
    Bytes block = RandomBytes(random, 8);
    cast128_ctx reference;
    cast128_set_key(&reference, key.data());
    uint8_t expected[8];
    // The reference has to run first, because EncryptBytes overwrites the block that both ciphers
    // take as input.
    cast128_encrypt(&reference, 8, expected, block.data());
    VOKCast128 cipher;
    cipher.SetKey(key.data(), 16);
    EncryptBytes(cipher, block.data());
    ASSERT_EQ(0, std::memcmp(block.data(), expected, 8)) << "trial " << trial;
  }
}

// Short keys are padded with zeros and still get 16 rounds (nettle's
// variable-length form would use 12 for them); longer keys are cut to 16.
TEST(Cast128Test, ShortKeysArePaddedAndLongKeysCut) {
  // The four bytes after the sixteenth are not zero, so using them by mistake would change the
  // result for length 20.
  const uint8_t key[20] = {0x01, 0x23, 0x45, 0x67, 0x12, 0x34, 0x56, 0x78, 0x23, 0x45,
                           0x67, 0x89, 0x34, 0x56, 0x78, 0x9A, 0xFF, 0xEE, 0xDD, 0xCC};
  for (uint16_t length : {1, 3, 5, 10, 15, 16, 20}) {
    uint8_t padded[16] = {};
    // This builds the key that SetKey is expected to use: for length 3 it is 01 23 45 and thirteen
    // zeros.
    std::memcpy(padded, key, length < 16 ? length : 16);
    cast128_ctx reference;
    cast128_set_key(&reference, padded);
    const uint8_t plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    uint8_t expected[8];
    cast128_encrypt(&reference, 8, expected, plain);
    VOKCast128 cipher;
    cipher.SetKey(key, length);
    uint8_t block[8];
    std::memcpy(block, plain, 8);
    EncryptBytes(cipher, block);
    EXPECT_EQ(0, std::memcmp(block, expected, 8)) << "key length " << length;
    // Of the lengths in the list, 5 and 10 get here. For these nettle's variable-length form
    // accepts the key and runs 12 rounds, so its result has to differ from ours.
    if (length >= CAST5_MIN_KEY_SIZE && length <= 10) {
      cast128_ctx twelveRounds;
      cast5_set_key(&twelveRounds, length, key);
      cast128_encrypt(&twelveRounds, 8, expected, plain);
      EXPECT_NE(0, std::memcmp(block, expected, 8)) << "key length " << length;
    }
  }
}

// OpenPGP cipher feedback written out from its definition, on nettle's block
// cipher: the ciphertext our Encrypt must produce for a given prefix.
Bytes ReferenceCfb(const uint8_t* key, const uint8_t prefix[8], const Bytes& plain) {
  uint8_t padded_key[16] = {};
  std::memcpy(padded_key, key, 16);
  cast128_ctx ctx;
  cast128_set_key(&ctx, padded_key);
  Bytes out;
  uint8_t fr[8] = {};
  uint8_t e[8];
  // fr is the feedback register, still all zero at this point, and e receives its encryption, the
  // stream that is XORed with the data.
  cast128_encrypt(&ctx, 8, e, fr);
  for (int i = 0; i < 8; ++i) out.push_back(e[i] ^ prefix[i]);
  std::memcpy(fr, out.data(), 8);
  cast128_encrypt(&ctx, 8, e, fr);
  // The seventh and eighth prefix bytes are enciphered again; they are the check bytes.
  out.push_back(e[0] ^ prefix[6]);
  out.push_back(e[1] ^ prefix[7]);
  // The register restarts from ciphertext bytes 2 to 9, so this has to follow the two check bytes.
  std::memcpy(fr, out.data() + 2, 8);
  Bytes padded = plain;
  while (padded.size() % 8 != 0) padded.push_back(0);
  for (size_t at = 0; at < padded.size(); at += 8) {
    cast128_encrypt(&ctx, 8, e, fr);
    // fr takes the new ciphertext block, which is both the output and the feedback for the next
    // round of the loop.
    for (int i = 0; i < 8; ++i) fr[i] = e[i] ^ padded[at + i];
    out.insert(out.end(), fr, fr + 8);
  }
  return out;
}

TEST(Cast128CfbTest, EncryptsAsTheOpenPgpModeDefines) {
  const uint8_t prefix[8] = {0x9E, 0x37, 0x79, 0xB9, 0x7F, 0x4A, 0x7C, 0x15};
  std::mt19937 random(4880);
  VOKCast128 cipher;
  cipher.SetKey(kRfcKey, 16);
  // The lengths cover no data at all, parts of a block, whole blocks and a whole block with a
  // remainder. Length 0 leaves just the ten header bytes, and 23 gives 10 + 24 = 34.
  for (size_t n : {0, 1, 7, 8, 9, 16, 23}) {
    const Bytes plain = RandomBytes(random, n);
    VOKBuffer ciphertext;
    // The prefix goes in as two big-endian words, here 0x9E3779B9 and 0x7F4A7C15, while the
    // reference takes the same eight bytes in order.
    cipher.EncryptWithPrefix(plain.data(), static_cast<uint32_t>(n), Load(prefix), Load(prefix + 4),
                             ciphertext);
    EXPECT_EQ(ReferenceCfb(kRfcKey, prefix, plain), ToBytes(ciphertext)) << "length " << n;
  }
}

TEST(Cast128CfbTest, TextRoundTripsForEveryLengthUpTo40) {
  // The array has a sixteenth byte, the NUL that ends the literal, but the calls pass 15, so the
  // key also goes through the zero filling in SetKey.
  const char key[] = "fifteen-bytes!!";
  std::mt19937 random(40);
  for (size_t n = 0; n <= 40; ++n) {
    const Bytes plain = RandomBytes(random, n);
    const VOKString text = EncryptToText(ToBuffer(plain), key, 15);
    VOKBuffer result;
    // The prefix is drawn at random here, yet the outcome is certain: under the right key the
    // check bytes agree for any prefix.
    ASSERT_EQ(VOKDecryptResult::kDecrypted, DecryptFromText(text, result, key, 15))
        << "length " << n;
    // The original length is not stored in the ciphertext, so the result keeps its zero padding:
    // 20 bytes come back as 24.
    Bytes expected = plain;
    while (expected.size() % 8 != 0) expected.push_back(0);
    EXPECT_EQ(expected, ToBytes(result)) << "length " << n;
  }
}

TEST(Cast128CfbTest, TwoEncryptionsOfOneTextDiffer) {
  const VOKBuffer plain = ToBuffer(Bytes{'s', 'e', 'c', 'r', 'e', 't'});
  const VOKString first = EncryptToText(plain, kRfcKey, 16);
  const VOKString second = EncryptToText(plain, kRfcKey, 16);
  // The first ciphertext block is the prefix XORed with a value that depends only on the key, so
  // the texts differ as soon as the prefixes do.
  EXPECT_FALSE(first == second);
  for (const VOKString& text : {first, second}) {
    VOKBuffer result;
    ASSERT_EQ(VOKDecryptResult::kDecrypted, DecryptFromText(text, result, kRfcKey, 16));
    EXPECT_EQ((Bytes{'s', 'e', 'c', 'r', 'e', 't', 0, 0}), ToBytes(result));
  }
}

TEST(Cast128CfbTest, CiphertextAndTextLengths) {
  struct Case {
    uint32_t plain;
    uint32_t cipher;
    uint32_t text;
  };
  // Nine bytes become two blocks, 10 + 16 = 26 bytes, which make nine groups or 36 characters. All
  // the texts here are shorter than 76 characters, so no line separator adds to their length.
  for (const Case& c : {Case{0, 10, 16}, Case{8, 18, 24}, Case{9, 26, 36}, Case{20, 34, 48}}) {
    VOKCast128 cipher;
    cipher.SetKey(kRfcKey, 16);
    const Bytes plain(c.plain, 'x');
    VOKBuffer ciphertext;
    cipher.Encrypt(plain.data(), c.plain, ciphertext);
    EXPECT_EQ(c.cipher, ciphertext.Size()) << "plaintext " << c.plain;
    EXPECT_EQ(c.text, EncryptToText(ToBuffer(plain), kRfcKey, 16).Length())
        << "plaintext " << c.plain;
  }
}

// A fixed prefix keeps the outcome certain: a wrong key passes the check in
// about one case in 65536.
TEST(Cast128CfbTest, AWrongKeyYieldsZeroBytes) {
  VOKCast128 cipher;
  cipher.SetKey(kRfcKey, 16);
  const Bytes plain(20, 'p');
  VOKBuffer ciphertext;
  cipher.EncryptWithPrefix(plain.data(), 20, 0x01020304, 0x05060708, ciphertext);
  VOKMemoryReader reader(ciphertext.Data(), ciphertext.Size());
  const VOKString text = EncodeBase64(reader, "\r\n");

  // Only the first byte is given, and the other fifteen are zero.
  const uint8_t wrongKey[16] = {0x02};
  VOKBuffer result;
  EXPECT_EQ(VOKDecryptResult::kCheckFailed, DecryptFromText(text, result, wrongKey, 16));
  // The twenty bytes were padded to 24 before encryption, so 24 zero bytes come back and not 20.
  EXPECT_EQ(Bytes(24, 0), ToBytes(result));

  // The same buffer is used again, which also shows that zeros from a failed call do not disturb
  // the next one.
  EXPECT_EQ(VOKDecryptResult::kDecrypted, DecryptFromText(text, result, kRfcKey, 16));
  Bytes expected = plain;
  expected.resize(24, 0);
  EXPECT_EQ(expected, ToBytes(result));
}

TEST(Cast128CfbTest, DamagedCheckBytesFailTheCheck) {
  VOKCast128 cipher;
  cipher.SetKey(kRfcKey, 16);
  const Bytes plain(8, 'p');
  VOKBuffer ciphertext;
  cipher.EncryptWithPrefix(plain.data(), 8, 0x11111111, 0x22222222, ciphertext);
  // Byte 9 is the second check byte. Flipping one bit of it leaves the recovered prefix as it was,
  // so the comparison fails for certain and not just very probably.
  ciphertext.Data()[9] ^= 1;
  VOKBuffer result;
  EXPECT_FALSE(cipher.Decrypt(ciphertext.Data(), ciphertext.Size(), result));
  // The ciphertext has 18 bytes, and the 8 after the header set the number of zeros.
  EXPECT_EQ(Bytes(8, 0), ToBytes(result));
}

TEST(Cast128CfbTest, TextsOfFewerThanTenBytesAreTooShort) {
  // "AAECAwQFBgcI" is the nine bytes 0..8.
  VOKBuffer result;
  // Twelve characters are four per three bytes, so nine bytes come out, one fewer than the header
  // needs. They stay in the buffer undecrypted.
  EXPECT_EQ(VOKDecryptResult::kTooShort, DecryptFromText("AAECAwQFBgcI", result, kRfcKey, 16));
  EXPECT_EQ((Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8}), ToBytes(result));
  // Ten bytes are a ciphertext, of the empty plaintext: these ten fail the
  // check under this key.
  EXPECT_EQ(VOKDecryptResult::kCheckFailed,
            DecryptFromText("AAECAwQFBgcICQ==", result, kRfcKey, 16));
  EXPECT_EQ(0u, result.Size());
  EXPECT_EQ(VOKDecryptResult::kTooShort, DecryptFromText("", result, kRfcKey, 16));
  EXPECT_EQ(0u, result.Size());
}

// Runs a shell command; returns its exit status and what it wrote.
int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, n);
  // The output has been read to its end before this wait; a command with a full pipe could
  // otherwise block or be cut short.
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Our ciphertext of a literal-data packet, wrapped in a symmetrically
// encrypted data packet, must decrypt with GnuPG under the same session key.
TEST(Cast128CfbTest, GnuPgDecryptsOurCiphertext) {
  std::string ignored;
  // The shell reports through the exit status whether gpg can be found. Without it the test is
  // skipped and does not fail.
  if (RunCommand("command -v gpg >/dev/null 2>&1", &ignored) != 0) {
    GTEST_SKIP() << "gpg is not installed; OpenPGP interoperability not checked";
  }
  // Literal data: tag 11 (new format), length, format 'b', empty file name,
  // date 0, then the data. 6 header bytes + 2 length bytes: the body makes
  // the packet a multiple of 8 so that no zero padding follows it.
  const std::string message = "Links carry encrypted data-source values!";
  // 0xCB is 0xC0 with tag 11. The second byte is a placeholder for the length, which is known only
  // after the filling below.
  Bytes literal = {0xCB, 0, 'b', 0, 0, 0, 0, 0};
  literal.insert(literal.end(), message.begin(), message.end());
  // Eight header bytes and 41 of message make 49, so seven dots bring the packet to 56.
  while (literal.size() % 8 != 0) {
    literal.push_back('.');
  }
  // The length leaves out the tag and the length byte itself: 56 - 2 = 54.
  literal[1] = static_cast<uint8_t>(literal.size() - 2);
  // In the new packet format one byte can express only lengths below 192.
  ASSERT_LT(literal.size(), 192u);

  std::mt19937 random(9);
  const Bytes key = RandomBytes(random, 16);
  VOKCast128 cipher;
  cipher.SetKey(key.data(), 16);
  VOKBuffer ciphertext;
  cipher.Encrypt(literal.data(), static_cast<uint32_t>(literal.size()), ciphertext);
  // This confirms that Encrypt added no padding: 56 bytes give 66.
  ASSERT_EQ(literal.size() + 10, ciphertext.Size());

  // Symmetrically encrypted data: tag 9 (new format), one-byte length.
  Bytes packet = {0xC9, static_cast<uint8_t>(ciphertext.Size())};
  packet.insert(packet.end(), ciphertext.Data(), ciphertext.Data() + ciphertext.Size());

  char folder_template[] = "/tmp/cast128-gpg-XXXXXX";
  // mkdtemp fills in the X characters in place. gpg is given this folder as its home, so the test
  // does not use the user's own key rings.
  ASSERT_NE(nullptr, mkdtemp(folder_template));
  const std::filesystem::path folder = folder_template;
  const std::filesystem::path file = folder / "message.gpg";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before gpg opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(packet.data()),
             static_cast<std::streamsize>(packet.size()));

  std::string hex;
  for (uint8_t b : key) {
    // Two hexadecimal digits and the NUL that snprintf writes.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", b);
    hex += digits;
  }
  std::string output;
  // The session key is passed as the cipher's OpenPGP number, 3 for CAST5, and the key in
  // hexadecimal. A tag 9 packet carries no integrity code, which gpg would otherwise report as an
  // error.
  const int status = RunCommand("gpg --homedir " + folder.string() +
                                    " --batch --quiet --no-tty --ignore-mdc-error"
                                    " --override-session-key 3:" +
                                    hex + " --decrypt " + file.string() + " 2>/dev/null",
                                &output);
  // The folder is removed before the results are compared, so a failed comparison leaves nothing
  // behind.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(0, status);
  // gpg returns only the data of the literal packet, so the eight header bytes are skipped, while
  // the filling dots belong to the expected text.
  EXPECT_EQ(std::string(literal.begin() + 8, literal.end()), output);
}

}  // namespace
