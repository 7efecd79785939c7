// The catalog cache: kept lists by age (data sources) and by schema version
// (stores with snapshots).
#include "db/catalog_cache.h"

namespace vokhost::db {

std::optional<CatalogCache::Entry> CatalogCache::FindRecent(const Store* store,
                                                            const std::string& name) {
  MutexLock lock(&mu_);
  auto it = recent_.find({store, name});
  int64_t now = now_ms_();
  // A list read at 5000 is a hit up to 5999 and a miss from 6000. A clock that stepped back is a
  // miss too, as the age would be meaningless. The old list stays in the map until it is replaced
  // or forgotten.
  if (it == recent_.end() || now < it->second.read_ms || now - it->second.read_ms >= kKeepMs) {
    return std::nullopt;
  }
  return it->second.entry;
}

void CatalogCache::KeepRecent(const Store* store, const std::string& name, int64_t db_id,
                              const std::vector<Field>& fields) {
  if (fields.empty()) return;
  MutexLock lock(&mu_);
  Recent& kept = recent_[{store, name}];
  // Fields are only appended, so the shorter list comes from an older read. The longer one keeps
  // its own read time and is not made to look younger. Another identifier replaces the list
  // whatever its length.
  if (kept.entry.db_id == db_id && kept.entry.fields.size() > fields.size()) return;
  kept = Recent{Entry{db_id, fields}, now_ms_()};
}

void CatalogCache::ForgetRecent(const Store* store, const std::string& name) {
  MutexLock lock(&mu_);
  recent_.erase({store, name});
}

std::optional<CatalogCache::Entry> CatalogCache::FindVersioned(const Store* store,
                                                               const std::string& name,
                                                               int64_t schema_version) {
  MutexLock lock(&mu_);
  auto it = versioned_.find({store, name});
  // The versions must be equal: a snapshot older than the kept list misses as well.
  if (it == versioned_.end() || it->second.schema_version != schema_version) return std::nullopt;
  return it->second.entry;
}

void CatalogCache::KeepVersioned(const Store* store, const std::string& name,
                                 int64_t schema_version, Entry read) {
  MutexLock lock(&mu_);
  auto [it, fresh] = versioned_.try_emplace({store, name});
  // `fresh` lets a first list in even at version 0, the default. A slow reader of an older
  // snapshot cannot displace a newer list.
  if (fresh || it->second.schema_version < schema_version) {
    it->second = Versioned{schema_version, std::move(read)};
  }
}

}  // namespace vokhost::db
