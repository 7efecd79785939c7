// Decrypting the click-through links' data-source values.
#include "site/click_link.h"

#include <nettle/cast128.h>

#include <algorithm>
#include <cstdlib>

#include "site/auth.h"

namespace vokhost {

namespace {

using Block = std::array<unsigned char, CAST128_BLOCK_SIZE>;

Block Encrypt(const cast128_ctx& cipher, const unsigned char* in) {
  Block out;
  cast128_encrypt(&cipher, out.size(), out.data(), in);
  return out;
}

// The plaintext of ciphertext c (OpenPGP cipher feedback with its two check
// bytes), or nothing when the check fails or c is too short for one.
std::optional<std::string> Decrypt(const std::string& c, const LinkKey& key) {
  // Eight prefix bytes and two check bytes come first, so at least 11 bytes are needed for any
  // plaintext.
  if (c.size() <= 10) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(c.data());
  cast128_ctx cipher;
  cast128_set_key(&cipher, key.data());
  Block zero{};
  // The feedback register starts as zeros, so the encrypted zero block unmasks the prefix.
  Block e = Encrypt(cipher, zero.data());
  Block prefix;
  for (size_t i = 0; i < 8; ++i) prefix[i] = e[i] ^ bytes[i];
  e = Encrypt(cipher, bytes);
  // Bytes 8 and 9 carry the last two prefix bytes again under the next keystream; a different key
  // will usually break the match.
  if ((e[0] ^ bytes[8]) != prefix[6] || (e[1] ^ bytes[9]) != prefix[7]) return std::nullopt;
  std::string plain;
  for (size_t at = 10; at < c.size(); at += 8) {
    // The register restarts after the check bytes: the keystream for bytes 10 to 17 comes from
    // ciphertext bytes 2 to 9, the next from 10 to 17. The last block may be shorter than eight
    // bytes.
    e = Encrypt(cipher, bytes + at - 8);
    for (size_t i = 0; i < 8 && at + i < c.size(); ++i) {
      plain.push_back(static_cast<char>(e[i] ^ bytes[at + i]));
    }
  }
  while (!plain.empty() && plain.back() == '\0') plain.pop_back();
  return plain;
}

bool IsText(std::string_view value) {
  // The cast keeps bytes from 0x80 up out of the control range where char is signed, so non-ASCII
  // text passes.
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// The decrypted value of argument `name` ("" when it is empty), or nothing.
std::optional<std::string> Value(const Arguments& arguments, std::string_view name,
                                 const LinkKey& key) {
  const std::string* text = FindArgument(arguments, name, 0);
  if (text == nullptr || text->empty()) return std::string();
  std::string base64;
  for (char c : *text) {
    if (c != '\r' && c != '\n') base64.push_back(c);
  }
  std::optional<std::string> decoded = DecodeBase64(base64);
  if (!decoded) return std::nullopt;
  std::optional<std::string> plain = Decrypt(*decoded, key);
  // Plaintext that is empty once its zero bytes are stripped is refused, so an empty result means
  // only an absent or empty argument.
  if (!plain || plain->empty() || !IsText(*plain)) return std::nullopt;
  return plain;
}

}  // namespace

std::optional<LinkKey> LinkKeyFromEnvironment() {
  const char* text = std::getenv("QUORVANE_LINK_KEY");
  if (text == nullptr || std::string_view(text).size() != 30) return std::nullopt;
  // Zero-filled because the loop sets only the first 15 of 16 bytes.
  LinkKey key{};
  for (size_t i = 0; i < 15; ++i) {
    char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
    char* end = nullptr;
    long byte = std::strtol(pair, &end, 16);
    // The end pointer alone would let a sign through: strtol reads "-1" to its end.
    if (end != pair + 2 || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') return std::nullopt;
    key[i] = static_cast<unsigned char>(byte);
  }
  return key;
}

bool ReadClickLink(const Arguments& arguments, const LinkKey& key, ClickLink* link) {
  const std::string* id = FindArgument(arguments, "id", 0);
  const std::string* url = FindArgument(arguments, "url", 0);
  link->id = id ? *id : std::string();
  link->url = url ? *url : std::string();
  std::optional<std::string> source = Value(arguments, "odbcDataSource", key);
  std::optional<std::string> user = Value(arguments, "odbcUsername", key);
  std::optional<std::string> password = Value(arguments, "odbcPassword", key);
  // On failure id and url are already set, while the other three fields keep their old values.
  if (!source || !user || !password) return false;
  link->source = std::move(*source);
  link->user = std::move(*user);
  link->password = std::move(*password);
  return true;
}

}  // namespace vokhost
