// Region preferences as modules read them: the engine's store behind a short
// read cache, since every tag reads its switch on every page.
#ifndef VOKHOST_MODULES_PREFERENCE_STORE_H_
#define VOKHOST_MODULES_PREFERENCE_STORE_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/engine.h"
#include "util/mutex.h"

namespace vokhost {

// Thread-safe. A value read from the store (or its absence) is remembered
// for max_age; a save or remove through this object is seen at once, one by
// another host sharing the store within max_age.
class PreferenceStore {
 public:
  PreferenceStore(db::Engine* engine, std::chrono::milliseconds max_age)
      : engine_(engine), max_age_(max_age) {}

  std::optional<std::string> Get(std::string_view region, std::string_view key) EXCLUDES(mutex_);
  bool Save(std::string_view region, std::string_view key, std::string_view value) EXCLUDES(mutex_);
  bool Remove(std::string_view region, std::string_view key) EXCLUDES(mutex_);

 private:
  struct Entry {
    std::optional<std::string> value;
    std::chrono::steady_clock::time_point expiry;
  };
  using Key = std::pair<std::string, std::string>;

  void Forget(std::string_view region, std::string_view key) EXCLUDES(mutex_);

  // Constant after construction.
  db::Engine* const engine_;
  const std::chrono::milliseconds max_age_;

  SharedMutex mutex_;
  std::map<Key, Entry, std::less<>> entries_ GUARDED_BY(mutex_);
};

}  // namespace vokhost

#endif  // VOKHOST_MODULES_PREFERENCE_STORE_H_
