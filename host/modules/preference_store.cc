// The preference read cache.
#include "modules/preference_store.h"

namespace vokhost {

// Answers reads from a timed map and passes misses and writes to the engine; Save and Remove then
// drop the cached entry.
std::optional<std::string> PreferenceStore::Get(std::string_view region, std::string_view key) {
  Key k{std::string(region), std::string(key)};
  auto now = std::chrono::steady_clock::now();
  {
    ReaderLock lock(&mutex_);
    auto it = entries_.find(k);
    if (it != entries_.end() && it->second.expiry > now) return it->second.value;
  }
  // No lock is held here, so a slow engine call does not block readers of cached keys.
  std::optional<std::string> value = engine_->GetPreference(region, key);
  // With a max_age of zero nothing is stored.
  if (max_age_.count() > 0) {
    WriterLock lock(&mutex_);
    // Bounds the map, since expired entries are not removed on their own.
    if (entries_.size() > 10000) entries_.clear();
    entries_[std::move(k)] = {value, now + max_age_};
  }
  return value;
}

void PreferenceStore::Forget(std::string_view region, std::string_view key) {
  WriterLock lock(&mutex_);
  entries_.erase(Key{std::string(region), std::string(key)});
}

bool PreferenceStore::Save(std::string_view region, std::string_view key, std::string_view value) {
  bool ok = engine_->SavePreference(region, key, value);
  Forget(region, key);
  return ok;
}

bool PreferenceStore::Remove(std::string_view region, std::string_view key) {
  bool ok = engine_->RemovePreference(region, key);
  Forget(region, key);
  return ok;
}

}  // namespace vokhost
