// Counting failed logins and working out the delay before the next attempt.
#include "site/login_throttle.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdlib>

#include "site/shared_state.h"

namespace vokhost {

namespace {

// Slows down repeated failed logins by counting failures per client address group and per user
// name. Begin returns the seconds to wait; 0 means the attempt may go ahead and has taken an
// in-flight slot in both entries, which Finish, Busy or Abandon must give back. The maps and the
// write counter are guarded by mutex_, while the shared store, through which hosts learn of each
// other's failures, is used outside that lock. Without a shared store the local counts work alone.
constexpr size_t kMaxEntries = 100000;
constexpr size_t kMaxKnown = 100000;
// Failures written to the shared store between two removals of the old ones.
constexpr int kSharedWritesPerSweep = 1000;

// The shared store holds wall-clock times, which different hosts can compare; Shared turns them
// back into the local Clock.
int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives 24 hex digits, or an empty string if the system does not deliver all 12 bytes.
std::string RandomKey() {
  unsigned char bytes[12];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
  static const char kDigits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    key.push_back(kDigits[byte >> 4]);
    key.push_back(kDigits[byte & 15]);
  }
  return key;
}

// Both kinds of key live in entries_, so the prefixes keep a user name that looks like an address
// from sharing its count.
std::string AddressKey(std::string_view address) { return "a:" + ClientGroup(address); }
std::string UserKey(std::string_view user) { return "u:" + std::string(user); }
std::string PairKey(std::string_view address, std::string_view user) {
  // The separator keeps pairs apart whose joined texts would be equal, such as "ab" with "c" and
  // "a" with "bc".
  return ClientGroup(address) + '\n' + std::string(user);
}

}  // namespace

std::string ClientGroup(std::string_view address) {
  std::string text(address);
  in6_addr v6{};
  if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
    return text;
  }
  // An IPv4 address written as IPv6 stays whole.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return text;
  // Clearing the last 64 bits gives all addresses of one /64 network the same key, so changing the
  // address within it does not start a new count. A mapped IPv4 address has its distinguishing
  // part in these bytes, hence the return above.
  std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
  char out[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, &v6, out, sizeof out) == nullptr) return text;
  return std::string(out) + "/64";
}

int LoginThrottle::Wait(const Entry& entry, Clock::time_point now) {
  if (entry.failures >= kFreeFailures) {
    // The delay is 1 second at kFreeFailures, then 2, 4 and so on up to kLongestDelay. The cap of
    // 10 keeps the shift at 1024 however many failures there are.
    int doublings = std::min(entry.failures - kFreeFailures, 10);
    auto delay =
        std::min<std::chrono::seconds>(std::chrono::seconds(1 << doublings), kLongestDelay);
    auto until = entry.last_failure + delay;
    if (now < until) {
      // Rounded up, so 200 ms left is reported as 1 second and not as 0, which would let the
      // attempt through.
      auto left = std::chrono::ceil<std::chrono::seconds>(until - now).count();
      return static_cast<int>(std::max<int64_t>(left, 1));
    }
    // Once held back, one attempt at a time.
    return entry.in_flight > 0 ? 1 : 0;
  }
  // Running attempts count as if they had failed, so a burst of parallel logins cannot get more
  // than the free number of tries.
  return entry.failures + entry.in_flight >= kFreeFailures ? 1 : 0;
}

void LoginThrottle::MakeRoom(Clock::time_point now) {
  // Forget finished episodes first; if that is not enough, forget every key
  // that is not held back, so the keys that matter are kept.
  for (int pass = 0; pass < 2 && entries_.size() >= kMaxEntries; ++pass) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      const Entry& e = it->second;
      // Entries with attempts in flight stay in both passes, because their slots are still to be
      // given back.
      bool drop = e.in_flight == 0 &&
                  (pass == 0 ? now - e.last_failure > kForgetAfter : e.failures < kFreeFailures);
      it = drop ? entries_.erase(it) : std::next(it);
    }
  }
}

LoginThrottle::Entry& LoginThrottle::Find(const std::string& key, Clock::time_point now) {
  Entry& entry = entries_[key];
  // An old episode starts afresh, but not while an attempt is running, as the reset would lose its
  // slot.
  if (entry.in_flight == 0 && entry.failures > 0 && now - entry.last_failure > kForgetAfter) {
    entry = Entry();
  }
  return entry;
}

LoginThrottle::Entry LoginThrottle::Shared(const std::string& key, Clock::time_point now) {
  Entry entry;
  if (shared_ == nullptr) return entry;
  const int64_t wall = WallMs();
  const int64_t forget =
      std::chrono::duration_cast<std::chrono::milliseconds>(kForgetAfter).count();
  int64_t count = 0;
  std::string latest;
  // If the store cannot be read, the empty entry leaves the decision to the local counts.
  if (!shared_->CountPreferences(std::string(kLoginFailuresPrefix) + key, FixedWidth(wall - forget),
                                 &count, &latest) ||
      count == 0) {
    return entry;
  }
  entry.failures = static_cast<int>(std::min<int64_t>(count, 1000));
  // The age is carried over, not the time: a failure stored 3000 ms before wall becomes now minus
  // 3 seconds.
  entry.last_failure = now - std::chrono::milliseconds(wall - std::atoll(latest.c_str()));
  return entry;
}

// Locks mutex_ itself, so callers must not hold it. A success removes the failures of all hosts
// for these keys; each failure is stored under its own random key, so that failures add up.
void LoginThrottle::Share(const std::vector<std::string>& keys, bool ok) {
  if (shared_ == nullptr) return;
  const int64_t wall = WallMs();
  for (const std::string& key : keys) {
    std::string region = std::string(kLoginFailuresPrefix) + key;
    bool added = false;
    if (ok) {
      shared_->RemoveRegion(region);
    } else {
      shared_->ClaimPreference(region, RandomKey(), FixedWidth(wall), "", &added);
    }
  }
  bool sweep = false;
  {
    MutexLock lock(&mutex_);
    // Counts calls, not keys. The decision is made under the lock, but the removal runs after it
    // is released, so it does not hold up other logins.
    sweep = ++shared_writes_ >= kSharedWritesPerSweep;
    if (sweep) shared_writes_ = 0;
  }
  if (sweep) {
    const int64_t forget =
        std::chrono::duration_cast<std::chrono::milliseconds>(kForgetAfter).count();
    shared_->RemovePreferencesBefore(std::string(kLoginFailuresPrefix) + "%",
                                     FixedWidth(wall - forget));
  }
}

int LoginThrottle::Begin(std::string_view address, std::string_view user, Clock::time_point now) {
  const std::string address_key = AddressKey(address);
  const std::string user_key = UserKey(user);
  const Entry address_shared = Shared(address_key, now);
  const Entry user_shared = Shared(user_key, now);
  // Another host's failures count as this one's.
  auto merged = [](Entry entry, const Entry& shared) {
    // The larger count, not the sum, because this host's failures are in the store too: 3 here and
    // 5 there make 5.
    entry.failures = std::max(entry.failures, shared.failures);
    entry.last_failure = std::max(entry.last_failure, shared.last_failure);
    return entry;
  };
  MutexLock lock(&mutex_);
  MakeRoom(now);
  // References stay valid while no entry is erased.
  Entry& by_address = Find(address_key, now);
  Entry& by_user = Find(user_key, now);
  const Entry address_seen = merged(by_address, address_shared);
  // The user name's hold is for the addresses that guess.
  int wait = Wait(address_seen, now);
  // A user name under attack from elsewhere does not lock out its owner at an address without
  // failures. Otherwise the longer wait applies.
  if (address_seen.failures > 0) wait = std::max(wait, Wait(merged(by_user, user_shared), now));
  if (wait == 0) {
    ++by_address.in_flight;
    ++by_user.in_flight;
    return wait;
  }
  // Find may have just created these entries; a refused attempt should not leave empty ones
  // behind.
  for (const std::string* key : {&address_key, &user_key}) {
    auto it = entries_.find(*key);
    if (it != entries_.end() && it->second.failures == 0 && it->second.in_flight == 0) {
      entries_.erase(it);
    }
  }
  return wait;
}

// The caller holds mutex_. logged limits the report to one per episode, until a success or Find's
// reset clears it.
void LoginThrottle::Update(const std::string& key, bool ok, Clock::time_point now,
                           const std::string& what, std::vector<std::string>* episodes) {
  Entry& entry = Find(key, now);
  if (entry.in_flight > 0) --entry.in_flight;
  if (ok) {
    entry.failures = 0;
    entry.logged = false;
  } else {
    ++entry.failures;
    entry.last_failure = now;
    if (entry.failures >= kFreeFailures && !entry.logged) {
      entry.logged = true;
      if (!what.empty()) {
        episodes->push_back("logins " + what + " held back after " + std::to_string(kFreeFailures) +
                            " failures");
      }
    }
  }
  // Comes last, since entry is a dangling reference after the erase.
  if (entry.failures == 0 && entry.in_flight == 0) entries_.erase(key);
}

void LoginThrottle::Finish(std::string_view address, std::string_view user, bool known_user,
                           bool ok, Clock::time_point now, std::vector<std::string>* episodes) {
  Share({AddressKey(address), UserKey(user)}, ok);
  MutexLock lock(&mutex_);
  Update(AddressKey(address), ok, now, "from " + ClientGroup(address), episodes);
  // The name typed is reported only if it belongs to a known user.
  Update(UserKey(user), ok, now,
         known_user ? "as " + std::string(user) : std::string("as an unknown user name"), episodes);
  if (!ok) return;
  // Expired pairs go first; if that frees nothing, all go. The new pair is added afterwards, so it
  // survives either way.
  if (known_.size() >= kMaxKnown) {
    std::erase_if(known_, [&](const auto& entry) { return now - entry.second > kKnownFor; });
    if (known_.size() >= kMaxKnown) known_.clear();
  }
  known_[PairKey(address, user)] = now;
}

// Counts a failure against the address alone; the user name just gets its slot back.
void LoginThrottle::Busy(std::string_view address, std::string_view user, Clock::time_point now,
                         std::vector<std::string>* episodes) {
  Share({AddressKey(address)}, false);
  MutexLock lock(&mutex_);
  Update(AddressKey(address), false, now, "from " + ClientGroup(address), episodes);
  auto it = entries_.find(UserKey(user));
  if (it == entries_.end()) return;
  if (it->second.in_flight > 0) --it->second.in_flight;
  if (it->second.failures == 0 && it->second.in_flight == 0) entries_.erase(it);
}

bool LoginThrottle::Known(std::string_view address, std::string_view user, Clock::time_point now) {
  MutexLock lock(&mutex_);
  auto it = known_.find(PairKey(address, user));
  // Expired pairs may still be in the map, so the age is checked here.
  return it != known_.end() && now - it->second <= kKnownFor;
}

// Gives back both slots without counting a success or a failure, and tells the shared store
// nothing.
void LoginThrottle::Abandon(std::string_view address, std::string_view user) {
  MutexLock lock(&mutex_);
  for (const std::string& key : {AddressKey(address), UserKey(user)}) {
    auto it = entries_.find(key);
    if (it == entries_.end()) continue;
    if (it->second.in_flight > 0) --it->second.in_flight;
    if (it->second.failures == 0 && it->second.in_flight == 0) entries_.erase(it);
  }
}

}  // namespace vokhost
