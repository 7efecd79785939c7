// The store registry: the embedded store, the store that keeps the region
// preferences, and the store of each configured data source (one for each
// login on a database server's source, with its pool), opened on first use and kept
// for the engine's life.
#ifndef VOKHOST_DB_STORE_REGISTRY_H_
#define VOKHOST_DB_STORE_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine.h"
#include "db/source_health.h"
#include "db/store.h"
#include "util/mutex.h"

namespace vokhost::db {

// Thread-safe once Open has returned true.
class StoreRegistry {
 public:
  explicit StoreRegistry(const EngineOptions& options) : options_(options) {}
  StoreRegistry(const StoreRegistry&) = delete;
  StoreRegistry& operator=(const StoreRegistry&) = delete;

  // Opens the embedded store and, if the options name one, the
  // preferences' data source. Returns false with a reason in *error.
  bool Open(std::string* error);
  Store& embedded() { return *embedded_; }
  Store& preferences() { return *preferences_; }

  // The configured data source named exactly `name`, or null.
  const DataSource* Find(std::string_view name) const;
  // The store of `source` for a login (an SQLite source ignores it), opened
  // on first use; null if it cannot be opened, with the reason in *error
  // (if not null).
  Store* StoreOf(const DataSource& source, const std::string& user, const std::string& password,
                 std::string* error) EXCLUDES(mu_);
  // The store to read for the host's pages: the embedded one (`source`
  // empty), or a data source's with the login of its target; null with a
  // reason in *error.
  Store* ForReading(std::string_view source, std::string* error);
  // The embedded store and every data source's opened so far.
  std::vector<Store*> Opened() EXCLUDES(mu_);
  // Which server sources (ODBC, PostgreSQL) are down; every connection to
  // one goes through it.
  SourceHealth& health() { return health_; }

 private:
  // Opens one connection to a server source, with the reason in *why if it
  // cannot.
  using Opener = std::function<std::unique_ptr<SqlConnection>(std::string* why)>;

  // A connection to the server source `name` through `open`, unless the
  // source is down and this attempt is not its probe; health_ hears how it
  // went.
  std::unique_ptr<SqlConnection> Connect(const std::string& name, const Opener& open,
                                         std::string* why);

  const EngineOptions& options_;
  // Declared before the stores, whose connectors tell it what they find.
  SourceHealth health_;
  // Set by Open, constant after it.
  std::unique_ptr<Store> embedded_;
  Store* preferences_ = nullptr;  // the embedded store or a data source's
  Mutex mu_;
  std::map<std::string, std::unique_ptr<Store>> sources_ GUARDED_BY(mu_);
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_STORE_REGISTRY_H_
