// Rerun hints: a moving average of the reruns of each kind's first attempts.
#include "db/rerun_hints.h"

namespace vokhost::db {

bool RerunHints::StartLocked(const std::string& kind) {
  if (kind.empty()) return false;
  MutexLock lock(&mu_);
  auto it = hints_.find(kind);
  if (it == hints_.end()) return false;
  // Starts are counted only while the average is above kLockedAbove, because && stops early; every
  // eighth such call returns false, and that request starts unlocked.
  return it->second.reruns > kLockedAbove && ++it->second.starts % kProbeEvery != 0;
}

bool RerunHints::MostlyRunsAgain(const std::string& kind) {
  MutexLock lock(&mu_);
  auto it = hints_.find(kind);
  return it != hints_.end() && it->second.reruns > kLockedAbove;
}

void RerunHints::RecordFirstAttempt(const std::string& kind, bool ran_again) {
  if (kind.empty()) return;
  MutexLock lock(&mu_);
  if (hints_.size() >= kMaxHints && hints_.find(kind) == hints_.end()) hints_.clear();
  Hint& hint = hints_[kind];
  // Moves an eighth of the way to 1024 or 0: three reruns from zero give 128, 240, 338, the last
  // above kLockedAbove.
  hint.reruns += ((ran_again ? 1024 : 0) - hint.reruns) / 8;
}

}  // namespace vokhost::db
