// The counting rules: prefetches, crawlers, and repeats within a window.
#include "site/counting.h"

#include <algorithm>
#include <chrono>

#include <nettle/sha2.h>

#include "site/paths.h"
#include "site/shared_state.h"

namespace vokhost {

namespace {

// Windows kept before the expired ones are dropped; when that leaves more
// than this, every window is forgotten (their links count again), so that
// memory stays bounded whatever the number of clients.
constexpr size_t kPruneAt = 100'000;
// Windows claimed in the shared store between two removals of the passed
// ones.
constexpr int kSharedClaimsPerSweep = 1000;

// Folds only the ASCII letters A to Z. An empty part matches nothing, so an empty crawler entry
// does not turn every user agent into a crawler.
bool ContainsWithoutCase(std::string_view text, std::string_view part) {
  if (part.empty()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// With equal lengths, containing means being equal. Two empty strings compare as different,
// because the search rejects an empty part.
bool SameWithoutCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ContainsWithoutCase(a, b);
}

}  // namespace

CountingJudge::CountingJudge(CountingRules rules, std::function<int64_t()> clock_ms,
                             db::Engine* shared)
    : rules_(std::move(rules)), clock_ms_(std::move(clock_ms)), shared_(shared) {}

int64_t CountingJudge::Now() const {
  if (clock_ms_) return clock_ms_();
  // Stamps in a shared store are compared across hosts, and steady clocks have no common epoch, so
  // wall time is needed there. In memory the steady clock keeps windows unaffected by clock
  // changes.
  auto since_epoch = shared_ != nullptr ? std::chrono::system_clock::now().time_since_epoch()
                                        : std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

bool CountingJudge::ClaimShared(const std::string& key, int64_t window_ms) {
  // Keys of one length whatever the path and query.
  sha256_ctx hash;
  sha256_init(&hash);
  sha256_update(&hash, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  unsigned char digest[SHA256_DIGEST_SIZE];
  sha256_digest(&hash, sizeof digest, digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string name;
  // Two hex digits for each byte, high half first, so each name has 64 characters.
  for (unsigned char byte : digest) {
    name.push_back(kDigits[byte >> 4]);
    name.push_back(kDigits[byte & 15]);
  }
  int64_t now = Now();
  bool claimed = true;
  // The last bound mirrors the in-memory test in Judge: with now 50000 and a window of 10000 it is
  // 40001, the oldest stamp still inside the window.
  if (!shared_->ClaimPreference(kCountingWindowsRegion, name, FixedWidth(now),
                                FixedWidth(now - window_ms + 1), &claimed)) {
    // When the store fails the request counts, so an outage does not discard genuine clicks.
    return true;
  }
  bool sweep = false;
  {
    // The lock covers only the sweep counter and is released before the store is called again.
    MutexLock lock(&mutex_);
    sweep = ++claims_since_sweep_ >= kSharedClaimsPerSweep;
    if (sweep) claims_since_sweep_ = 0;
  }
  if (sweep) {
    // Clicks and views share one region, so the longer window decides; the shorter would remove
    // windows still running.
    int64_t longest =
        int64_t{std::max(rules_.click_window_seconds, rules_.view_window_seconds)} * 1000;
    shared_->RemovePreferencesBefore(kCountingWindowsRegion, FixedWidth(now - longest));
  }
  return claimed;
}

std::string CountingJudge::Judge(const HttpRequest& request, const std::string& path,
                                 const std::string& query, std::string_view action,
                                 std::string_view meaning) {
  bool applies = false;
  if (!action.empty()) {
    for (const std::string& name : rules_.actions)
      applies = applies || SameWithoutCase(name, action);
  } else {
    for (const std::string& prefix : rules_.pages) applies = applies || PathHasPrefix(path, prefix);
  }
  if (!applies) return "";
  // Prefetches and crawlers are turned away before any window is touched, so they cannot use up a
  // visitor's next count.
  for (const char* header : {"sec-purpose", "purpose", "x-moz"}) {
    const std::string* value = request.Header(header);
    if (value != nullptr && ContainsWithoutCase(*value, "prefetch")) return "prefetch";
  }
  if (const std::string* agent = request.Header("user-agent")) {
    for (const std::string& crawler : rules_.crawlers) {
      if (ContainsWithoutCase(*agent, crawler)) return "crawler " + crawler;
    }
  }
  int window = action.empty() ? rules_.view_window_seconds : rules_.click_window_seconds;
  if (window <= 0) return "";
  const int64_t window_ms = int64_t{window} * 1000;
  // The second newline keeps a meaning from colliding with a path that starts with a slash.
  std::string key = request.remote_addr + '\n' +
                    (meaning.empty() ? path + '?' + query : "\n" + std::string(meaning));
  if (shared_ != nullptr) {
    if (ClaimShared(key, window_ms)) return "";
    return std::string(action.empty() ? "repeated view" : "repeated click") + " within " +
           std::to_string(window) + " s";
  }
  int64_t now = Now();
  MutexLock lock(&mutex_);
  auto [it, added] = last_counted_.try_emplace(std::move(key), now);
  if (!added) {
    // A repeat leaves the stamp alone, so repeats do not extend the window: with 10 s, a click
    // counted at 0 s and repeated at 6 s counts again at 10 s.
    if (now - it->second < window_ms) {
      return std::string(action.empty() ? "repeated view" : "repeated click") + " within " +
             std::to_string(window) + " s";
    }
    it->second = now;
  }
  if (last_counted_.size() > kPruneAt) {
    int64_t longest =
        int64_t{std::max(rules_.click_window_seconds, rules_.view_window_seconds)} * 1000;
    // Entries do not record which window they belong to, so one is dropped only once the longer
    // has passed.
    std::erase_if(last_counted_, [&](const auto& entry) { return now - entry.second >= longest; });
    if (last_counted_.size() > kPruneAt) last_counted_.clear();
  }
  return "";
}

}  // namespace vokhost
