// Which requests count: a request the rules below name is run as usual (the
// visitor sees the same page or redirect) but the host keeps none of its
// database changes, so that one client cannot use up an ad's bought clicks
// or inflate its impressions. The rules apply only to the configured page
// prefixes and actions, never on a protected path (where guards, which
// must spend, live).
#ifndef VOKHOST_SITE_COUNTING_H_
#define VOKHOST_SITE_COUNTING_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "db/engine.h"
#include "http/http_types.h"
#include "util/mutex.h"

namespace vokhost {

class CountingJudge {
 public:
  // clock_ms: milliseconds of a clock (null: the steady clock, or the
  // system clock with shared). shared: the store of the host's own state
  // that several hosts share, where the windows are then kept, so that a
  // click counted by one host is not counted again by another; null: in
  // memory.
  explicit CountingJudge(CountingRules rules, std::function<int64_t()> clock_ms = nullptr,
                         db::Engine* shared = nullptr);

  // Why the changes of this request are not to be kept, or "" when it
  // counts. `path` is the decoded path, `query` the raw query string,
  // `action` the action's name for a NAME.vokmodule request (else empty),
  // `meaning` what a click means when the site knows it (its record, target
  // and data source), so that a click counts once however its address is
  // written; empty: the path and query stand for it. A request that counts
  // starts a new window for its link or page. The site asks only for
  // requests outside the protected paths. Thread-safe.
  std::string Judge(const HttpRequest& request, const std::string& path, const std::string& query,
                    std::string_view action, std::string_view meaning = {});

 private:
  int64_t Now() const;
  // True iff key's window (window_ms long) in the shared store has passed,
  // starting a new one; true as well when the store fails.
  bool ClaimShared(const std::string& key, int64_t window_ms);

  CountingRules rules_;
  std::function<int64_t()> clock_ms_;
  db::Engine* shared_;
  Mutex mutex_;
  int claims_since_sweep_ GUARDED_BY(mutex_) = 0;
  // address + link -> when it last counted; bounded by dropping the
  // entries whose window has passed.
  std::unordered_map<std::string, int64_t> last_counted_ GUARDED_BY(mutex_);
};

}  // namespace vokhost

#endif  // VOKHOST_SITE_COUNTING_H_
