// The catalog cache: each module database's identifier and fields as a
// session last read them, kept between requests so that a display need not
// read the catalog again. Two rules decide when a kept list may stand for a
// read:
//  - on a store that locks rows (a data source) a list is kept for a second
//    at most: a database keeps its identifier for good and its fields are
//    only ever appended, so a kept list is the start of the current one,
//    and a field another host adds is seen within a second (one this host
//    adds forgets the list at once);
//  - on a store with snapshots (SQLite in WAL mode) a list is kept with the
//    schema version of the committed state a snapshot read it from.
//    Creating a database or adding a field changes the schema in the same
//    transaction, and SQLite raises the version with every schema change,
//    so no two committed states with different catalogs share a version;
//    the writer's open transaction shows a version no snapshot kept once it
//    changed the schema itself. So a transaction whose schema version is a
//    kept list's reads exactly that list. Only snapshots, which read
//    committed states, keep what they read.
#ifndef VOKHOST_DB_CATALOG_CACHE_H_
#define VOKHOST_DB_CATALOG_CACHE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/values.h"
#include "util/mutex.h"

namespace vokhost::db {

class Store;

// Thread-safe. Stores are told apart by address; a name is the module's.
class CatalogCache {
 public:
  struct Entry {
    int64_t db_id = 0;
    std::vector<Field> fields;
  };

  // `now_ms` is the engine's clock, for the age of a kept list.
  explicit CatalogCache(std::function<int64_t()> now_ms) : now_ms_(std::move(now_ms)) {}

  // The list kept for a store that locks rows, if it is less than a second
  // old.
  std::optional<Entry> FindRecent(const Store* store, const std::string& name) EXCLUDES(mu_);
  // Keeps a list unless a longer one is kept already; an empty list (a
  // database whose fields are still to be defined) is never kept.
  void KeepRecent(const Store* store, const std::string& name, int64_t db_id,
                  const std::vector<Field>& fields) EXCLUDES(mu_);
  void ForgetRecent(const Store* store, const std::string& name) EXCLUDES(mu_);

  // The list a snapshot of `schema_version` read, if one is kept.
  std::optional<Entry> FindVersioned(const Store* store, const std::string& name,
                                     int64_t schema_version) EXCLUDES(mu_);
  // Keeps the list unless one of a later version is kept already.
  void KeepVersioned(const Store* store, const std::string& name, int64_t schema_version,
                     Entry read) EXCLUDES(mu_);

 private:
  static constexpr int64_t kKeepMs = 1000;
  using Key = std::pair<const Store*, std::string>;
  struct Recent {
    Entry entry;
    int64_t read_ms = 0;
  };
  struct Versioned {
    int64_t schema_version = 0;
    Entry entry;
  };

  const std::function<int64_t()> now_ms_;  // constant after construction
  Mutex mu_;
  std::map<Key, Recent> recent_ GUARDED_BY(mu_);
  std::map<Key, Versioned> versioned_ GUARDED_BY(mu_);
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_CATALOG_CACHE_H_
