// Failed logins counted per client address and per user name, so that a
// guessing client is held back with a growing delay while others are not.
#ifndef VOKHOST_SITE_LOGIN_THROTTLE_H_
#define VOKHOST_SITE_LOGIN_THROTTLE_H_

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/engine.h"
#include "util/mutex.h"

namespace vokhost {

// The key of a client address for counting: the address itself for IPv4,
// its /64 prefix (the part one host is given) for IPv6.
std::string ClientGroup(std::string_view address);

// Thread-safe. Each key (a client group, a user name) may fail
// kFreeFailures times; after that it waits 1 s before the next attempt,
// then 2 s, 4 s, ... up to kLongestDelay. A held-back user name holds back
// only the addresses that have failed in their own episode, so that a
// guesser cannot lock the owner out: an address that has not been failing
// is checked. Attempts still being checked count as failures until they
// finish, so many parallel guesses cannot slip past the limit. An episode
// ends with a successful login or kForgetAfter without a failure. The
// (address, user) pairs that logged in are remembered for kKnownFor. With a
// shared store the failures are kept there too, so that hosts sharing it
// count them together.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kLongestDelay{900};
  static constexpr std::chrono::seconds kForgetAfter{900};
  static constexpr std::chrono::hours kKnownFor{24 * 30};

  // shared: the store of the host's own state that several hosts share
  // (null: memory only).
  explicit LoginThrottle(db::Engine* shared = nullptr) : shared_(shared) {}

  // Returns 0 and counts an attempt in flight when one from address as user
  // may be checked now; otherwise the whole seconds to wait (at least 1),
  // counting nothing. Every 0 must be followed by one Finish, Busy or
  // Abandon.
  int Begin(std::string_view address, std::string_view user, Clock::time_point now);

  // Reports the outcome of an attempt Begin allowed. Appends to *episodes a
  // log line for each key whose episode of held-back logins starts now;
  // a user name is named only when known_user (an unknown name may be a
  // password typed in the wrong box).
  void Finish(std::string_view address, std::string_view user, bool known_user, bool ok,
              Clock::time_point now, std::vector<std::string>* episodes);

  // Ends an attempt Begin allowed that was refused for want of room to
  // check it: a failure of its address (a flood of attempts holds back the
  // flooder), not of its user name.
  void Busy(std::string_view address, std::string_view user, Clock::time_point now,
            std::vector<std::string>* episodes);

  // Ends an attempt Begin allowed that was never checked.
  void Abandon(std::string_view address, std::string_view user);

  // True iff user logged in from address's group within kKnownFor.
  bool Known(std::string_view address, std::string_view user, Clock::time_point now);

 private:
  struct Entry {
    int failures = 0;
    int in_flight = 0;
    bool logged = false;
    Clock::time_point last_failure{};
  };

  static int Wait(const Entry& entry, Clock::time_point now);
  // The failures of key's episode in the shared store, dated on this
  // host's clock (none without a store, or when it fails).
  Entry Shared(const std::string& key, Clock::time_point now) EXCLUDES(mutex_);
  // Records a failure (or, ok, the end of the episode) of each key in the
  // shared store.
  void Share(const std::vector<std::string>& keys, bool ok) EXCLUDES(mutex_);
  // Forgets keys when there are too many.
  void MakeRoom(Clock::time_point now) REQUIRES(mutex_);
  // The key's entry, made when new; a finished episode starts afresh.
  Entry& Find(const std::string& key, Clock::time_point now) REQUIRES(mutex_);
  void Update(const std::string& key, bool ok, Clock::time_point now, const std::string& what,
              std::vector<std::string>* episodes) REQUIRES(mutex_);

  db::Engine* const shared_;
  Mutex mutex_;
  int shared_writes_ GUARDED_BY(mutex_) = 0;  // since the last removal of old failures
  // "a:GROUP" and "u:USER".
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mutex_);
  // GROUP + '\n' + USER -> the last login.
  std::unordered_map<std::string, Clock::time_point> known_ GUARDED_BY(mutex_);
};

}  // namespace vokhost

#endif  // VOKHOST_SITE_LOGIN_THROTTLE_H_
