// Making, checking and spending guard tokens.
#include "site/guard_tokens.h"

#include <nettle/hmac.h>
#include <sys/random.h>

#include <cstring>

namespace vokhost {

namespace {

// Makes tokens that carry their own expiry and proof, so issuing stores nothing and only spending
// leaves state. The bytes are an expiry of 8, high byte first, a nonce of 12 and a MAC of 16,
// written as 72 hex digits. Issue fills the first two and has Mac seal them; Admit decodes the
// text, computes the MAC again for the caller's login and path, and then checks the expiry and,
// under the mutex, the spent nonces.
constexpr size_t kExpiryBytes = 8;

std::string Hex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// Accepts exactly the form Hex writes, lowercase and of full length, so each token has a single
// spelling. On failure `bytes` may be partly filled.
bool Unhex(std::string_view text, unsigned char* bytes, size_t size) {
  if (text.size() != 2 * size) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < size; ++i) {
    int high = digit(text[2 * i]);
    int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

int64_t Seconds(GuardTokens::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

GuardTokens::GuardTokens(const Key& key) : key_(key) {}

// Reads kExpiryBytes + kNonceBytes from `expiry_and_nonce` and writes kMacBytes to `mac`; both
// buffers belong to the caller.
void GuardTokens::Mac(std::string_view login, std::string_view path,
                      const unsigned char* expiry_and_nonce, unsigned char* mac) const {
  hmac_sha256_ctx hmac;
  hmac_sha256_set_key(&hmac, key_.size(), key_.data());
  // Lengths first, so that no two (login, path) pairs give the same input.
  for (std::string_view part : {login, path}) {
    // Without the lengths, "ann" with "/m" and "an" with "n/m" would feed the same bytes.
    uint64_t size = part.size();
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(size >> (56 - 8 * i));
    hmac_sha256_update(&hmac, sizeof length, length);
    hmac_sha256_update(&hmac, part.size(), reinterpret_cast<const uint8_t*>(part.data()));
  }
  hmac_sha256_update(&hmac, kExpiryBytes + kNonceBytes, expiry_and_nonce);
  unsigned char digest[SHA256_DIGEST_SIZE];
  hmac_sha256_digest(&hmac, sizeof digest, digest);
  std::memcpy(mac, digest, kMacBytes);
}

std::string GuardTokens::Issue(std::string_view login, std::string_view path,
                               Clock::time_point now) {
  unsigned char token[kExpiryBytes + kNonceBytes + kMacBytes];
  // Fractions of a second are dropped: issued at 100.9 s, a token expires at 130 s, so it can live
  // up to a second less than kLifetime.
  uint64_t expiry = static_cast<uint64_t>(Seconds(now + kLifetime));
  for (size_t i = 0; i < kExpiryBytes; ++i) {
    token[i] = static_cast<unsigned char>(expiry >> (56 - 8 * i));
  }
  // An error or a short read gives an empty token, which Admit refuses by its length.
  if (getrandom(token + kExpiryBytes, kNonceBytes, 0) != static_cast<ssize_t>(kNonceBytes)) {
    return std::string();
  }
  Mac(login, path, token, token + kExpiryBytes + kNonceBytes);
  return Hex(token, sizeof token);
}

bool GuardTokens::Admit(std::string_view text, std::string_view login, std::string_view path,
                        Clock::time_point now, bool spend) {
  unsigned char token[kExpiryBytes + kNonceBytes + kMacBytes];
  if (!Unhex(text, token, sizeof token)) return false;
  unsigned char mac[kMacBytes];
  Mac(login, path, token, mac);
  unsigned char diff = 0;
  // Collects all differences instead of stopping at the first, so the time taken does not show how
  // many bytes matched.
  for (size_t i = 0; i < kMacBytes; ++i) diff |= mac[i] ^ token[kExpiryBytes + kNonceBytes + i];
  if (diff != 0) return false;
  // Read after the MAC has matched, so this is the expiry that Issue wrote.
  int64_t expiry = 0;
  for (size_t i = 0; i < kExpiryBytes; ++i) expiry = expiry << 8 | token[i];
  int64_t seconds = Seconds(now);
  if (seconds >= expiry) return false;
  std::string nonce(reinterpret_cast<const char*>(token + kExpiryBytes), kNonceBytes);
  // One lock covers both lookup and insertion; otherwise two requests with the same token could
  // both find it unspent.
  std::lock_guard<std::mutex> lock(mutex_);
  if (spent_.count(nonce) != 0) return false;
  if (!spend) return true;
  // Cleaning waits until the table is full. Expired nonces can go, because Admit turns their
  // tokens away by time before it looks here.
  if (spent_.size() >= kMaxSpent) {
    for (auto it = spent_.begin(); it != spent_.end();) {
      it = it->second <= seconds ? spent_.erase(it) : std::next(it);
    }
    // Every remembered token is still live: refuse rather than forget one.
    if (spent_.size() >= kMaxSpent) return false;
  }
  spent_.emplace(std::move(nonce), expiry);
  return true;
}

}  // namespace vokhost
