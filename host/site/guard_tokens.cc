// Making, checking and spending guard tokens.
#include "site/guard_tokens.h"

#include <nettle/hmac.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "site/shared_state.h"

namespace vokhost {

namespace {

// Builds and takes apart tokens laid out as 8 bytes of expiry, 12 of nonce and 16 of MAC, written
// in hex. Issue fills that layout and Admit reads it back, both through Mac, so a change to the
// layout or the MAC input has to reach both. Admit checks the MAC, then the expiry, then whether
// the nonce was spent. Spent nonces sit in a map under mutex_ and, if there is one, in the store,
// which is called with the mutex released.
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

// Takes exactly 2 * size lower-case digits: "3f" gives 3 << 4 | 15 = 63, "3F" is refused. On
// false, bytes may be partly written.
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

// Drops the fraction: a token issued at 100.9 s gets the expiry 130 and is refused from 130.0 s
// on, 29.1 s later.
int64_t Seconds(GuardTokens::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// The store is not owned and has to outlive this object.
GuardTokens::GuardTokens(const Key& key, db::Engine* store) : key_(key), store_(store) {}

void GuardTokens::Mac(bool admits, std::string_view login, std::string_view path,
                      const unsigned char* expiry_and_nonce, unsigned char* mac) const {
  hmac_sha256_ctx hmac;
  hmac_sha256_set_key(&hmac, key_.size(), key_.data());
  // A token issued with admits false is signed over 'L', while Admit recomputes with 'A', so its
  // MAC does not match there.
  const uint8_t kind = admits ? 'A' : 'L';
  hmac_sha256_update(&hmac, 1, &kind);
  // Lengths first, so that no two (login, path) pairs give the same input.
  for (std::string_view part : {login, path}) {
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

std::string GuardTokens::Issue(std::string_view login, std::string_view path, Clock::time_point now,
                               bool admits) {
  unsigned char token[kExpiryBytes + kNonceBytes + kMacBytes];
  uint64_t expiry = static_cast<uint64_t>(Seconds(now + kLifetime));
  for (size_t i = 0; i < kExpiryBytes; ++i) {
    token[i] = static_cast<unsigned char>(expiry >> (56 - 8 * i));
  }
  ssize_t drawn;
  while ((drawn = getrandom(token + kExpiryBytes, kNonceBytes, 0)) < 0 && errno == EINTR) {
  }
  // A short draw counts as a failure too, since the rest of the nonce would be uninitialised
  // bytes.
  if (drawn != static_cast<ssize_t>(kNonceBytes)) return std::string();
  Mac(admits, login, path, token, token + kExpiryBytes + kNonceBytes);
  return Hex(token, sizeof token);
}

bool GuardTokens::Spent(const std::string& nonce_hex) {
  {
    MutexLock lock(&mutex_);
    if (spent_.count(nonce_hex) != 0) return true;
  }
  if (store_ == nullptr) return false;
  return store_->GetPreference(kSpentPassesRegion, nonce_hex).has_value();
}

GuardTokens::Admission GuardTokens::Admit(std::string_view text, std::string_view login,
                                          std::string_view path, Clock::time_point now,
                                          bool spend) {
  unsigned char token[kExpiryBytes + kNonceBytes + kMacBytes];
  if (!Unhex(text, token, sizeof token)) return Admission::kRefused;
  unsigned char mac[kMacBytes];
  Mac(true, login, path, token, mac);
  unsigned char diff = 0;
  // Gathers the differences of all 16 bytes before deciding, so the time taken does not tell where
  // the first mismatch is.
  for (size_t i = 0; i < kMacBytes; ++i) diff |= mac[i] ^ token[kExpiryBytes + kNonceBytes + i];
  if (diff != 0) return Admission::kRefused;
  int64_t expiry = 0;
  for (size_t i = 0; i < kExpiryBytes; ++i) expiry = expiry << 8 | token[i];
  int64_t seconds = Seconds(now);
  if (seconds >= expiry) return Admission::kRefused;
  std::string nonce = Hex(token + kExpiryBytes, kNonceBytes);
  if (!spend) return Spent(nonce) ? Admission::kRefused : Admission::kAdmitted;
  {
    MutexLock lock(&mutex_);
    if (spent_.count(nonce) != 0) return Admission::kRefused;
  }
  bool sweep = false;
  if (store_ != nullptr) {
    bool added = false;
    // An expired nonce's row may be taken over: that pass admits no more.
    if (!store_->ClaimPreference(kSpentPassesRegion, nonce, FixedWidth(expiry), FixedWidth(seconds),
                                 &added)) {
      // Nothing has been put in spent_ yet, so the same token can be tried again.
      return Admission::kUnavailable;
    }
    if (!added) return Admission::kRefused;
  }
  {
    MutexLock lock(&mutex_);
    // Without a store, this insertion decides between two calls that both passed the earlier look
    // at spent_.
    if (!spent_.emplace(nonce, expiry).second) return Admission::kRefused;
    if (spent_.size() >= kSweepAt) {
      // Expired nonces can go because Admit refuses their tokens by expiry before it looks here.
      std::erase_if(spent_, [&](const auto& entry) { return entry.second <= seconds; });
      // The store still holds the live ones: memory only spares it a read.
      if (store_ != nullptr && spent_.size() >= kSweepAt) spent_.clear();
    }
    // The 1000th spend sets sweep and restarts the count under the lock, so one call does the
    // removal, after the lock is released.
    sweep = ++spends_since_sweep_ >= kSpendsPerSweep;
    if (sweep) spends_since_sweep_ = 0;
  }
  if (sweep && store_ != nullptr)
    store_->RemovePreferencesBefore(kSpentPassesRegion, FixedWidth(seconds));
  return Admission::kAdmitted;
}

}  // namespace vokhost
