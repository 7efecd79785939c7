// One-time passes to guarded pages: a guard's redirect carries a token that
// admits one login to one path, once, for a short time.
#ifndef VOKHOST_SITE_GUARD_TOKENS_H_
#define VOKHOST_SITE_GUARD_TOKENS_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/engine.h"
#include "util/mutex.h"

namespace vokhost {

// Thread-safe. A token is 72 hexadecimal digits: its expiry, a random nonce
// and an HMAC-SHA256 (cut to 128 bits) under the key of whether it admits,
// the login, the path, the expiry and the nonce. A spent nonce is added to
// the store's preferences (the embedded store, or the shared preferences
// source that hosts with one key share) until it expires, so that neither a
// restart nor another host admits it again; a copy in memory answers a
// repeat without asking the store. Nothing is refused for want of room:
// every spent nonce was paid for, and expired ones are dropped.
class GuardTokens {
 public:
  using Clock = std::chrono::system_clock;
  using Key = std::array<unsigned char, 32>;
  static constexpr std::chrono::seconds kLifetime{30};

  enum class Admission {
    kAdmitted,
    kRefused,      // forged, expired, for another login or path, or spent
    kUnavailable,  // the store failed: the pass is not spent, try again
  };

  // store keeps the spent nonces; null: memory only (for tests).
  GuardTokens(const Key& key, db::Engine* store);

  // A token for login (empty: no login) and path (decoded, as the request
  // names it) until now + kLifetime, admitting iff `admits` (a token handed
  // to a look that changes nothing admits nothing and costs no room); empty
  // when the system's random source fails.
  std::string Issue(std::string_view login, std::string_view path, Clock::time_point now,
                    bool admits = true);

  // kAdmitted iff token admits login to path, has not expired and was not
  // spent; spend says whether it is spent now.
  Admission Admit(std::string_view token, std::string_view login, std::string_view path,
                  Clock::time_point now, bool spend);

 private:
  static constexpr size_t kNonceBytes = 12;
  static constexpr size_t kMacBytes = 16;
  // Spends between two removals of the expired nonces from the store.
  static constexpr int kSpendsPerSweep = 1000;
  // Nonces remembered in memory past which the expired ones are dropped.
  static constexpr size_t kSweepAt = 100000;

  void Mac(bool admits, std::string_view login, std::string_view path,
           const unsigned char* expiry_and_nonce, unsigned char* mac) const;
  // True iff memory or the store holds nonce as spent; a store that does not
  // answer holds nothing (a look spends nothing).
  bool Spent(const std::string& nonce_hex);

  // Constant after construction.
  Key key_;
  db::Engine* store_;

  Mutex mutex_;
  std::unordered_map<std::string, int64_t> spent_ GUARDED_BY(mutex_);  // nonce -> expiry
  int spends_since_sweep_ GUARDED_BY(mutex_) = 0;
};

}  // namespace vokhost

#endif  // VOKHOST_SITE_GUARD_TOKENS_H_
