// One-time passes to guarded pages: a guard's redirect carries a token that
// admits one login to one path, once, for a short time.
#ifndef VOKHOST_SITE_GUARD_TOKENS_H_
#define VOKHOST_SITE_GUARD_TOKENS_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vokhost {

// Thread-safe. A token is 72 hexadecimal digits: its expiry, a random nonce
// and an HMAC-SHA256 (cut to 128 bits) under the key of the login, the path,
// the expiry and the nonce. Spent nonces are remembered until they expire, in
// memory: a host that restarts within kLifetime, or another host sharing the
// key, would admit a spent token once more.
class GuardTokens {
 public:
  using Clock = std::chrono::system_clock;
  using Key = std::array<unsigned char, 32>;
  static constexpr std::chrono::seconds kLifetime{30};

  explicit GuardTokens(const Key& key);

  // A token admitting login (empty: no login) to path (decoded, as the
  // request names it) until now + kLifetime; empty (admitting nothing) when
  // the system's random source fails.
  std::string Issue(std::string_view login, std::string_view path, Clock::time_point now);

  // True iff token was issued for login and path, has not expired and was
  // not spent; spend says whether it is spent now.
  bool Admit(std::string_view token, std::string_view login, std::string_view path,
             Clock::time_point now, bool spend);

 private:
  static constexpr size_t kNonceBytes = 12;
  static constexpr size_t kMacBytes = 16;
  static constexpr size_t kMaxSpent = 100000;

  void Mac(std::string_view login, std::string_view path, const unsigned char* expiry_and_nonce,
           unsigned char* mac) const;

  Key key_;
  std::mutex mutex_;
  std::unordered_map<std::string, int64_t> spent_;  // nonce -> expiry, under mutex_
};

}  // namespace vokhost

#endif  // VOKHOST_SITE_GUARD_TOKENS_H_
