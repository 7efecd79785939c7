// The store registry: which store a name and a login lead to, and opening it.
#include "db/store_registry.h"

#include <algorithm>

#include "db/odbc_backend.h"
#include "db/postgres_backend.h"
#include "db/sqlite_backend.h"

namespace vokhost::db {
namespace {

// Leads a source name, and for server sources a login as well, to one Store that is opened on
// first use and then kept in sources_. Open sets up the embedded store and picks the one for
// preferences; ForReading and the preferences go through Find and StoreOf with an empty login.
// Server stores get a connector that passes through Connect, so the health state sees their later
// reconnects too, while SQLite stores connect directly. Open has to succeed first, as the embedded
// store is null until then.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, int busy_timeout_ms,
                                       const std::function<void(const std::string&)>& log,
                                       std::string* error) {
  SqliteTarget target = MakeSqliteTarget(path);
  std::unique_ptr<Store> store =
      Store::Open([target, busy_timeout_ms](
                      std::string* why) { return OpenSqlite(target, busy_timeout_ms, why); },
                  busy_timeout_ms, error);
  // Watching starts after Store::Open because WatchFiles skips a path it cannot open at that
  // moment. A store in memory has no files to watch.
  if (store && target.memory_name.empty()) {
    store->WatchFiles({path, path + "-wal", path + "-shm"}, log);
  }
  return store;
}

}  // namespace

bool StoreRegistry::Open(std::string* error) {
  if (options_.database_file.empty()) {
    if (error) *error = "no database file is configured";
    return false;
  }
  health_.set_log(options_.log);
  embedded_ =
      OpenSqliteStore(options_.database_file, options_.busy_timeout_ms, options_.log, error);
  if (!embedded_) return false;
  preferences_ = embedded_.get();
  if (options_.preferences_source.empty()) return true;
  const DataSource* found = Find(options_.preferences_source);
  if (found == nullptr) {
    if (error) *error = "the preferences data source is not configured";
    return false;
  }
  std::string reason;
  // On failure preferences_ ends up null, no longer the embedded store.
  preferences_ = StoreOf(*found, "", "", &reason);
  if (preferences_ == nullptr) {
    if (error) *error = "cannot open the preferences data source " + found->name + ": " + reason;
    return false;
  }
  return true;
}

// Names match exactly, and the first of two equal names wins. The result points into
// options_.data_sources.
const DataSource* StoreRegistry::Find(std::string_view name) const {
  for (const DataSource& candidate : options_.data_sources) {
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

Store* StoreRegistry::StoreOf(const DataSource& source, const std::string& user,
                              const std::string& password, std::string* error) {
  bool server = source.kind != DataSource::Kind::kSqlite;
  // Source "crm" with user "ann" and password "pw" gives "crm\nann\npw", so another password means
  // another store with its own connections. SQLite sources ignore the login.
  std::string key = server ? source.name + '\n' + user + '\n' + password : source.name;
  // Held while the store opens, so two callers with the same key cannot open it twice; callers for
  // other keys wait meanwhile. A failed opening is not kept, and the next call tries again.
  MutexLock lock(&mu_);
  auto it = sources_.find(key);
  if (it != sources_.end()) return it->second.get();
  std::unique_ptr<Store> store;
  if (server) {
    Opener open;
    if (source.kind == DataSource::Kind::kPostgres) {
      PostgresTarget target{source.target, user, password, options_.busy_timeout_ms};
      open = [target](std::string* why) { return OpenPostgres(target, why); };
    } else {
      OdbcTarget target{source.target, user, password, options_.busy_timeout_ms};
      open = [target](std::string* why) { return OpenOdbc(target, why); };
    }
    // The store keeps this connector for later connections, so the registry must outlive it.
    Store::Connector connect = [this, name = source.name, open](std::string* why) {
      return Connect(name, open, why);
    };
    // A second try: another host creating the catalog at the same moment
    // fails the first. The first failure's reason is told: the second may
    // only find the source marked unreachable by it.
    for (int attempt = 0; attempt < 2 && !store; ++attempt) {
      store = Store::Open(connect, options_.busy_timeout_ms, attempt == 0 ? error : nullptr);
    }
    // At least 1, since 0 means no bound to Store and a negative number would become a huge
    // size_t.
    if (store) store->set_max_connections(static_cast<size_t>(std::max(source.max_connections, 1)));
  } else {
    store = OpenSqliteStore(source.target, options_.busy_timeout_ms, options_.log, error);
  }
  if (!store) return nullptr;
  return sources_.emplace(key, std::move(store)).first->second.get();
}

std::unique_ptr<SqlConnection> StoreRegistry::Connect(const std::string& name, const Opener& open,
                                                      std::string* why) {
  if (!health_.MayConnect(name)) {
    if (why) *why = "the data source " + name + " is unreachable";
    return nullptr;
  }
  std::string reason;
  std::unique_ptr<SqlConnection> connection = open(&reason);
  // A server that refused the login is reachable: a wrong password in one
  // tag does not take the source down for the others.
  auto reached = [](const std::unique_ptr<SqlConnection>& made, const std::string& why) {
    return made != nullptr || why.ends_with(kOdbcRefusedByServer);
  };
  // The probe holds its own copies of `open` and `reached`, so it stays usable after this call; it
  // drops the connection it makes and reports only whether the server answered.
  health_.Reached(
      name, reached(connection, reason), reason,
      [open, reached](std::string* probe_why) { return reached(open(probe_why), *probe_why); });
  if (!connection && why) *why = reason;
  return connection;
}

Store* StoreRegistry::ForReading(std::string_view source, std::string* error) {
  if (source.empty()) return embedded_.get();
  const DataSource* found = Find(source);
  if (found == nullptr) {
    if (error) *error = "no data source is named " + std::string(source);
    return nullptr;
  }
  std::string reason;
  Store* store = StoreOf(*found, "", "", &reason);
  if (store == nullptr && error)
    *error = "cannot open the data source " + found->name + ": " + reason;
  return store;
}

// The embedded store comes first; the pointers remain owned by the registry.
std::vector<Store*> StoreRegistry::Opened() {
  std::vector<Store*> stores{embedded_.get()};
  MutexLock lock(&mu_);
  for (auto& [key, store] : sources_) stores.push_back(store.get());
  return stores;
}

}  // namespace vokhost::db
