// Rerun hints: how often the recent first attempts of each kind of request
// (a tag of a page, an action) ran again, so that a kind whose first
// attempts mostly run again starts with the store's write lock.
#ifndef VOKHOST_DB_RERUN_HINTS_H_
#define VOKHOST_DB_RERUN_HINTS_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "util/mutex.h"

namespace vokhost::db {

// Thread-safe. An empty kind names no kind: it never starts locked and is
// not recorded.
class RerunHints {
 public:
  // True iff a request of `kind` should start locked: most recent first
  // attempts of its kind ran again; one in kProbeEvery still tries.
  bool StartLocked(const std::string& kind) EXCLUDES(mu_);
  // True iff most recent first attempts of `kind` ran again.
  bool MostlyRunsAgain(const std::string& kind) EXCLUDES(mu_);
  // Notes how a first attempt of `kind` went.
  void RecordFirstAttempt(const std::string& kind, bool ran_again) EXCLUDES(mu_);

 private:
  // How often the recent first attempts of one kind ran again, in 1/1024
  // (a moving average over about eight).
  struct Hint {
    int reruns = 0;
    uint32_t starts = 0;
  };
  static constexpr int kLockedAbove = 256;
  static constexpr uint32_t kProbeEvery = 8;
  static constexpr size_t kMaxHints = 4096;

  Mutex mu_;
  std::unordered_map<std::string, Hint> hints_ GUARDED_BY(mu_);
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_RERUN_HINTS_H_
