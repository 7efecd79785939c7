// The engine: stores, preferences and the database conversation of each
// request behind the module's database callback.
#include "db/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>

#include "db/criteria.h"
#include "db/csv.h"
#include "db/files.h"
#include "db/journal.h"
#include "db/odbc_backend.h"
#include "db/sqlite_backend.h"
#include "db/store.h"
#include "db/values.h"
#include "util/cells.h"
#include "util/html.h"

namespace vokhost::db {
namespace {

constexpr size_t kMaxDatabaseName = 255;
constexpr size_t kMaxFieldName = 255;
constexpr size_t kMaxImportBytes = size_t{1} << 30;
// An import of more lines than this on a store with snapshots is staged in
// batches of at most this many lines, each its own short write of at most
// kImportBatchRows lines and journal entries together.
constexpr size_t kImportBatch = 2000;
constexpr size_t kImportBatchRows = 4000;
constexpr int64_t kMaxRecordId = 0xFFFFFFFFll;
// Identifiers (and, on a data source, rows) of a selection read at once.
constexpr size_t kWindow = 256;

// ---- Argument cells ----

using cells::ReadU32;
using cells::Reply;
using cells::WriteU32;

// A text in (see util/cells.h), copied.
bool TextIn(VOKWord text, VOKWord count_cell, std::string* out) {
  std::string_view view;
  if (!cells::TextIn(text, count_cell, &view)) return false;
  out->assign(view);
  return true;
}

VOKCode CodeOf(SqlStatus status) {
  switch (status) {
    case SqlStatus::kOk:
      return kVOKOk;
    case SqlStatus::kUnique:
      return kVOKNotUnique;
    case SqlStatus::kBusy:
      return kVOKHostBusy;
    default:
      return kVOKHostStorageError;
  }
}

bool ValidFieldName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFieldName) return false;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '\'' || c == '"' || c == ',') return false;
  }
  return !SameName(name, VOK_ID_FIELD_NAME);
}

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, int busy_timeout_ms,
                                       const std::function<void(const std::string&)>& log,
                                       std::string* error) {
  SqliteTarget target = MakeSqliteTarget(path);
  std::unique_ptr<Store> store =
      Store::Open([target, busy_timeout_ms](
                      std::string* why) { return OpenSqlite(target, busy_timeout_ms, why); },
                  busy_timeout_ms, error);
  if (store && target.memory_name.empty()) {
    store->WatchFiles({path, path + "-wal", path + "-shm"}, log);
  }
  return store;
}

// One open database of a session, with its selection and current record.
struct Handle {
  int64_t db_id = 0;
  std::string name;
  std::string table;
  uint32_t mode = 0;
  bool journaled = false;  // its changes go to the journal
  std::vector<Field> fields;
  // The fields were taken from the engine's kept catalog, not read in this
  // transaction: the list is the start of the current one (fields are only
  // ever appended), and is read again before the engine tells the fields,
  // or answers that one does not exist.
  bool fields_kept = false;
  std::string columns;    // "c0, c1, ..." of every field
  std::string row_query;  // reads one record's `columns` by key; built at first use

  // The selection: every record until it is first needed, else the
  // records `query` yielded when the selection was fixed (a search, or the
  // first use of every record), in its order. Only a window of their
  // identifiers is read at a time, `ids` from position `window` (on the
  // embedded store, in identifier order, a window read on from the last one
  // is added to it), until all of them are needed (`complete`). The transaction's snapshot keeps
  // later windows as the first one was, and the session fixes the whole list before its own writes
  // could change it (Session::Impl::Freeze).
  bool every_record = true;
  std::string query;  // "SELECT vok_id[, columns] FROM t [WHERE ..] ORDER BY .."
  std::string where;  // the selection's condition, empty for every record
  // For a selection in identifier order (`by_id`) the next window is sought
  // with the query of the records after a given identifier ("... WHERE
  // [(..) AND] vok_id > ? ORDER BY vok_id"), not counted off from the first
  // record. It is built at its first use (Session::Impl::NextQuery), as are
  // the count of the selection and of the records before an identifier.
  bool by_id = false;
  std::string next_query;
  std::vector<SqlValue> query_params;
  bool with_rows = false;  // the query also yields `columns`, for `window_rows`
  bool complete = false;
  size_t window = 0;
  std::vector<uint32_t> ids;
  std::optional<size_t> size;  // the number of records, once known
  size_t position = 0;
  bool has_current = false;
  // The rows of the window, read with it while `window_generation` holds.
  std::vector<RowCache::Row> window_rows;
  uint64_t window_generation = ~uint64_t{0};

  // CreateRecord makes a new record current until AddRecord stores it; the
  // stored record then stays current (outside the selection) until a move.
  bool creating = false;
  uint32_t added = 0;
  std::map<int, SqlValue> edits;  // field position -> value not yet stored

  // The current record as last read (shared with the store's row cache).
  uint32_t row_id = 0;
  uint64_t row_generation = ~uint64_t{0};
  bool row_found = false;
  RowCache::Row row;
  const SqlValue& Value(const Field& field) const {
    return (*row)[static_cast<size_t>(field.position)];
  }

  void ResetRecord() {
    creating = false;
    added = 0;
    edits.clear();
  }
  void SetFields(std::vector<Field> list) {
    fields = std::move(list);
    columns.clear();
    for (const Field& field : fields) {
      if (!columns.empty()) columns += ", ";
      columns += ColumnName(field.position);
    }
    row_query.clear();
    row_generation = ~uint64_t{0};
    with_rows = false;  // a query fixed before yields the old columns only
  }
  // Names are told apart without regard to case; modules mostly spell them
  // as they were defined, which the first pass finds without folding case.
  const Field* FindField(std::string_view field_name) const {
    for (const Field& field : fields) {
      if (field.name == field_name) return &field;
    }
    for (const Field& field : fields) {
      if (SameName(field.name, field_name)) return &field;
    }
    return nullptr;
  }
};

const Field& Identifier() {
  static const Field field = IdentifierField();
  return field;
}

}  // namespace

// ---- Engine ----

struct Engine::Impl {
  // The databases of the data sources (stores that lock rows) and their
  // fields, as last read by a session that created or changed neither. A
  // database keeps its identifier for good and its fields are only ever
  // appended, so that a kept list is the start of the current one. A list
  // is kept for a second at most, so that a field another host adds is
  // counted within a second; one this host adds forgets the list at once.
  static constexpr int64_t kCatalogKeepMs = 1000;
  struct KeptCatalog {
    int64_t db_id = 0;
    std::vector<Field> fields;
    int64_t read_ms = 0;
  };
  std::mutex catalog_mutex;
  std::map<std::pair<const Store*, std::string>, KeptCatalog> catalog;  // under catalog_mutex

  std::optional<KeptCatalog> FindKept(const Store* store, const std::string& name) {
    std::lock_guard<std::mutex> lock(catalog_mutex);
    auto it = catalog.find({store, name});
    int64_t now = NowMs();
    if (it == catalog.end() || now < it->second.read_ms ||
        now - it->second.read_ms >= kCatalogKeepMs) {
      return std::nullopt;
    }
    return it->second;
  }
  // Keeps a list unless a longer one is kept already; an empty list (a
  // database whose fields are still to be defined) is never kept.
  void Keep(const Store* store, const std::string& name, int64_t db_id,
            const std::vector<Field>& fields) {
    if (fields.empty()) return;
    std::lock_guard<std::mutex> lock(catalog_mutex);
    KeptCatalog& kept = catalog[{store, name}];
    if (kept.db_id == db_id && kept.fields.size() > fields.size()) return;
    kept = KeptCatalog{db_id, fields, NowMs()};
  }
  void Forget(const Store* store, const std::string& name) {
    std::lock_guard<std::mutex> lock(catalog_mutex);
    catalog.erase({store, name});
  }

  // The databases of the stores with snapshots (SQLite in WAL mode) and
  // their fields, each with the schema version of the committed state a
  // snapshot read them from. Creating a database or adding a field changes
  // the schema (CREATE TABLE, ALTER TABLE) in the same transaction, and
  // SQLite raises the version with every schema change, so no two committed
  // states with different catalogs share a version. The writer's open
  // transaction starts from the latest committed state and shows a version
  // no snapshot kept once it changed the schema itself. So a transaction
  // whose schema version is a kept list's reads exactly that list. Only
  // snapshots, which read committed states, keep what they read.
  struct VersionedCatalog {
    int64_t schema_version = 0;
    int64_t db_id = 0;
    std::vector<Field> fields;
  };
  std::map<std::pair<const Store*, std::string>, VersionedCatalog> versioned;  // catalog_mutex

  std::optional<VersionedCatalog> FindVersioned(const Store* store, const std::string& name,
                                                int64_t schema_version) {
    std::lock_guard<std::mutex> lock(catalog_mutex);
    auto it = versioned.find({store, name});
    if (it == versioned.end() || it->second.schema_version != schema_version) return std::nullopt;
    return it->second;
  }
  // Keeps the list unless one of a later version is kept already.
  void KeepVersioned(const Store* store, const std::string& name, VersionedCatalog read) {
    std::lock_guard<std::mutex> lock(catalog_mutex);
    auto [it, fresh] = versioned.try_emplace({store, name});
    if (fresh || it->second.schema_version < read.schema_version) it->second = std::move(read);
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(pruner_mutex);
      stopping = true;
    }
    pruner_wake.notify_one();
    if (pruner.joinable()) pruner.join();
  }

  // How often the recent first attempts of one kind of request ran again,
  // in 1/1024 (a moving average over about eight).
  struct Hint {
    int reruns = 0;
    uint32_t starts = 0;
  };
  static constexpr int kLockedAbove = 256;
  static constexpr uint32_t kProbeEvery = 8;
  static constexpr size_t kMaxHints = 4096;

  EngineOptions options;
  std::mutex hints_mutex;
  std::unordered_map<std::string, Hint> hints;

  // True iff a request of `kind` should start locked: most recent first
  // attempts of its kind ran again; one in kProbeEvery still tries.
  bool StartLocked(const std::string& kind) {
    if (kind.empty()) return false;
    std::lock_guard<std::mutex> lock(hints_mutex);
    auto it = hints.find(kind);
    if (it == hints.end()) return false;
    return it->second.reruns > kLockedAbove && ++it->second.starts % kProbeEvery != 0;
  }
  bool MostlyRunsAgain(const std::string& kind) {
    std::lock_guard<std::mutex> lock(hints_mutex);
    auto it = hints.find(kind);
    return it != hints.end() && it->second.reruns > kLockedAbove;
  }
  void RecordFirstAttempt(const std::string& kind, bool ran_again) {
    if (kind.empty()) return;
    std::lock_guard<std::mutex> lock(hints_mutex);
    if (hints.size() >= kMaxHints && hints.find(kind) == hints.end()) hints.clear();
    Hint& hint = hints[kind];
    hint.reruns += ((ran_again ? 1024 : 0) - hint.reruns) / 8;
  }

  std::unique_ptr<Store> embedded;
  Store* preferences = nullptr;  // the embedded store or a data source's
  std::mutex sources_mutex;
  std::map<std::string, std::unique_ptr<Store>> sources;
  std::thread pruner;  // runs Prune() hourly while !stopping
  std::mutex pruner_mutex;
  std::condition_variable pruner_wake;
  bool stopping = false;  // under pruner_mutex

  int64_t NowMs() const {
    if (options.clock_ms) return options.clock_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  bool Journaled(std::string_view database) const {
    if (!options.journal) return false;
    return std::find(options.journal_skip.begin(), options.journal_skip.end(), database) ==
           options.journal_skip.end();
  }

  // The store to read for the host's pages: the embedded one, or a data
  // source's with the login of its target.
  Store* ReadStore(std::string_view source, std::string* error) {
    if (source.empty()) return embedded.get();
    for (const DataSource& candidate : options.data_sources) {
      if (candidate.name != source) continue;
      Store* store = SourceStore(candidate, "", "");
      if (store == nullptr && error) *error = "cannot open the data source " + candidate.name;
      return store;
    }
    if (error) *error = "no data source is named " + std::string(source);
    return nullptr;
  }

  // Deletes old entries (if the journal is on) and ends the imports that
  // processes which died left pending (EndDeadImports).
  void Prune();
  void EndDeadImports(const std::vector<Store*>& stores);
  // Ends dead imports at start-up; prunes a minute after, then hourly.
  void RunPruner() {
    EndDeadImports({embedded.get()});
    std::unique_lock<std::mutex> lock(pruner_mutex);
    auto wait = std::chrono::minutes(1);
    while (!pruner_wake.wait_for(lock, wait, [&] { return stopping; })) {
      lock.unlock();
      Prune();
      lock.lock();
      wait = std::chrono::hours(1);
    }
  }

  // The store of a configured data source, opened on first use; an ODBC
  // source has one (with its pool) for each login.
  Store* SourceStore(const DataSource& source, const std::string& user,
                     const std::string& password) {
    bool odbc = source.kind == DataSource::Kind::kOdbc;
    std::string key = odbc ? source.name + '\n' + user + '\n' + password : source.name;
    std::lock_guard<std::mutex> lock(sources_mutex);
    auto it = sources.find(key);
    if (it != sources.end()) return it->second.get();
    std::string error;
    std::unique_ptr<Store> store;
    if (odbc) {
      OdbcTarget target{source.target, user, password, options.busy_timeout_ms};
      // A second try: another host creating the catalog at the same moment
      // fails the first.
      for (int attempt = 0; attempt < 2 && !store; ++attempt) {
        store = Store::Open([target](std::string* why) { return OpenOdbc(target, why); },
                            options.busy_timeout_ms, &error);
      }
      if (store)
        store->set_max_connections(static_cast<size_t>(std::max(source.max_connections, 1)));
    } else {
      store = OpenSqliteStore(source.target, options.busy_timeout_ms, options.log, &error);
    }
    if (!store) return nullptr;
    return sources.emplace(key, std::move(store)).first->second.get();
  }
};

Engine::Engine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Engine::~Engine() = default;

std::unique_ptr<Engine> Engine::Open(const EngineOptions& options, std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (options.database_file.empty()) {
    if (error) *error = "no database file is configured";
    return nullptr;
  }
  impl->embedded =
      OpenSqliteStore(options.database_file, options.busy_timeout_ms, options.log, error);
  if (!impl->embedded) return nullptr;
  impl->preferences = impl->embedded.get();
  if (options.upkeep) {
    impl->pruner = std::thread([raw = impl.get()] { raw->RunPruner(); });
  }
  if (!options.preferences_source.empty()) {
    const DataSource* found = nullptr;
    for (const DataSource& candidate : options.data_sources) {
      if (candidate.name == options.preferences_source) found = &candidate;
    }
    if (found == nullptr) {
      if (error) *error = "the preferences data source is not configured";
      return nullptr;
    }
    impl->preferences = impl->SourceStore(*found, "", "");
    if (impl->preferences == nullptr) {
      if (error) *error = "cannot open the preferences data source " + found->name;
      return nullptr;
    }
  }
  return std::unique_ptr<Engine>(new Engine(std::move(impl)));
}

bool Engine::CheckStores(std::string* error) {
  for (Store* store : {impl_->embedded.get(), impl_->preferences}) {
    // The check that refuses every write: a store whose files went away.
    bool ok = store->Intact(impl_->options.log) &&
              store->WithOwnConnection([&](SqlConnection& connection) {
                SqlStatus status = connection.Run("SELECT count(*) FROM vok_databases", {},
                                                  [](const SqlRow&) { return false; });
                if (!store->serialised()) connection.Rollback();  // ends the read's transaction
                return status == SqlStatus::kOk;
              });
    if (!ok) {
      *error = store == impl_->embedded.get() ? "the embedded store does not answer"
                                              : "the preferences' data source does not answer";
      return false;
    }
  }
  return true;
}

std::optional<std::string> Engine::GetPreference(std::string_view region, std::string_view key) {
  Store& store = *impl_->preferences;
  if (!store.Intact(impl_->options.log)) return std::nullopt;
  return store.WithOwnConnection([&](SqlConnection& connection) {
    std::optional<std::string> value;
    SqlValue params[] = {std::string(region), std::string(key)};
    SqlStatus status =
        connection.Run("SELECT value FROM vok_preferences WHERE region = ? AND key = ?", params,
                       [&](const SqlRow& row) {
                         SqlValue stored = row.Get(0);
                         const auto* text = std::get_if<std::string>(&stored);
                         value = text ? *text : std::string();
                         return false;
                       });
    if (status != SqlStatus::kOk) value.reset();
    if (!store.serialised()) connection.Rollback();  // ends the read's transaction
    return value;
  });
}

namespace {

// Runs one statement on the store's own connection while holding the write
// lock, so that it never waits on a transaction of this process.
// `done` sees the connection after the statement succeeded.
bool WriteOwn(Store& store, const std::function<void(const std::string&)>& log,
              std::string_view sql, std::span<const SqlValue> params,
              const std::function<void(SqlConnection&)>& done = nullptr) {
  if (!store.Intact(log)) return false;
  if (store.snapshots()) {
    return store.Write([&](SqlConnection& writer) {
      SqlStatus status = writer.Run(sql, params);
      if (status == SqlStatus::kOk && done) done(writer);
      return status;
    }) == SqlStatus::kOk;
  }
  if (!store.serialised()) {
    // A store that locks rows runs the statement as a transaction of its own,
    // a locking one: a snapshot's would fail where another host changed the
    // row meanwhile, and this write replaces whatever it holds.
    return store.WithOwnConnection([&](SqlConnection& connection) {
      if (connection.BeginLocking() == SqlStatus::kOk &&
          connection.Run(sql, params) == SqlStatus::kOk) {
        if (done) done(connection);
        if (connection.Commit() == SqlStatus::kOk) return true;
      }
      connection.Rollback();
      return false;
    });
  }
  if (!store.write_lock().Acquire(store.busy_timeout())) return false;
  bool ok = store.WithOwnConnection([&](SqlConnection& connection) {
    if (connection.Run(sql, params) != SqlStatus::kOk) return false;
    if (done) done(connection);
    return true;
  });
  store.write_lock().Release();
  return ok;
}

// Appends journal entries in a transaction of the store's own connection,
// holding the write lock like a tag.
bool AppendOwn(Store& store, const std::vector<JournalEntry>& entries) {
  if (store.snapshots()) {
    return store.Write([&](SqlConnection& writer) { return AppendJournal(writer, entries); }) ==
           SqlStatus::kOk;
  }
  if (store.serialised() && !store.write_lock().Acquire(store.busy_timeout())) return false;
  bool ok = store.WithOwnConnection([&](SqlConnection& connection) {
    if (connection.BeginWrite() == SqlStatus::kOk &&
        AppendJournal(connection, entries) == SqlStatus::kOk &&
        connection.Commit() == SqlStatus::kOk) {
      return true;
    }
    connection.Rollback();
    return false;
  });
  if (store.serialised()) store.write_lock().Release();
  return ok;
}

}  // namespace

bool Engine::SavePreference(std::string_view region, std::string_view key, std::string_view value) {
  SqlValue params[] = {std::string(region), std::string(key), std::string(value)};
  return WriteOwn(*impl_->preferences, impl_->options.log,
                  "INSERT INTO vok_preferences(region, key, value) VALUES(?, ?, ?) "
                  "ON CONFLICT(region, key) DO UPDATE SET value = excluded.value",
                  params);
}

bool Engine::RemovePreference(std::string_view region, std::string_view key) {
  SqlValue params[] = {std::string(region), std::string(key)};
  return WriteOwn(*impl_->preferences, impl_->options.log,
                  "DELETE FROM vok_preferences WHERE region = ? AND key = ?", params);
}

bool Engine::AddPreference(std::string_view region, std::string_view key, std::string_view value,
                           bool* added) {
  SqlValue params[] = {std::string(region), std::string(key), std::string(value)};
  *added = false;
  return WriteOwn(*impl_->preferences, impl_->options.log,
                  "INSERT INTO vok_preferences(region, key, value) VALUES(?, ?, ?) "
                  "ON CONFLICT(region, key) DO NOTHING",
                  params,
                  [added](SqlConnection& connection) { *added = connection.Changes() > 0; });
}

bool Engine::RemovePreferencesBefore(std::string_view region, std::string_view value) {
  SqlValue params[] = {std::string(region), std::string(value)};
  return WriteOwn(*impl_->preferences, impl_->options.log,
                  "DELETE FROM vok_preferences WHERE region = ? AND value < ?", params);
}

// ---- Journal ----

namespace {

// Runs `read` on the store's own connection and ends the read's
// transaction on a store that locks rows.
template <typename Read>
bool ReadOwn(Store& store, Read read) {
  return store.WithOwnConnection([&](SqlConnection& connection) {
    bool ok = read(connection);
    if (!store.serialised()) connection.Rollback();
    return ok;
  });
}

// True iff `name` is one StageImport makes (a table read back from the
// store is dropped only then).
bool IsStagingName(const std::string& name) {
  constexpr std::string_view kPrefix = "vok_staging_";
  return name.size() == kPrefix.size() + 16 && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
         std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Ends an import once its session's transaction has ended either way, or
// after its process died: if it is still pending, deletes its entries (a
// batch at a time, so that the write lock is never held for long), gives its
// record identifiers back unless later ones were taken, and deletes its row;
// then drops its staging table. Needs the write lock free.
SqlStatus EndImport(Store& store, const PendingImport& import) {
  constexpr int64_t kBatch = 20000;
  SqlValue id[] = {import.id};
  bool pending = true;
  auto still_pending = [&](SqlConnection& writer) {
    pending = false;
    return writer.Run("SELECT 1 FROM vok_pending_imports WHERE import_id = ?", id,
                      [&](const SqlRow&) { return !(pending = true); });
  };
  // Marked as ending first: an import thought dead that is still running
  // can then neither write another batch nor publish its entries.
  SqlStatus marked = store.Write([&](SqlConnection& writer) {
    SqlStatus status = still_pending(writer);
    if (status != SqlStatus::kOk || !pending) return status;
    return writer.Run("UPDATE vok_pending_imports SET touched_ms = -1 WHERE import_id = ?", id);
  });
  if (marked != SqlStatus::kOk) return marked;
  for (int64_t from = import.first_sequence; pending && from <= import.last_sequence;
       from += kBatch) {
    SqlStatus status = store.Write([&](SqlConnection& writer) {
      SqlStatus found = still_pending(writer);
      if (found != SqlStatus::kOk || !pending) return found;
      SqlValue range[] = {from, std::min(import.last_sequence, from + kBatch - 1)};
      return writer.Run("DELETE FROM vok_journal WHERE seq BETWEEN ? AND ?", range);
    });
    if (status != SqlStatus::kOk) return status;
  }
  return store.Write([&](SqlConnection& writer) {
    SqlStatus status = still_pending(writer);
    if (status == SqlStatus::kOk && pending) {
      SqlValue ids[] = {import.first_record, import.db_id, import.first_record + import.records};
      status =
          writer.Run("UPDATE vok_databases SET next_id = ? WHERE db_id = ? AND next_id = ?", ids);
      if (status == SqlStatus::kOk)
        status = writer.Run("DELETE FROM vok_pending_imports WHERE import_id = ?", id);
    }
    if (status == SqlStatus::kOk && IsStagingName(import.staging))
      status = writer.Run("DROP TABLE IF EXISTS " + import.staging);
    return status;
  });
}

}  // namespace

void Engine::Impl::EndDeadImports(const std::vector<Store*>& stores) {
  for (Store* store : stores) {
    if (!store->snapshots() || !store->Intact(options.log)) continue;
    std::vector<PendingImport> dead;
    ReadOwn(*store, [&](SqlConnection& connection) {
      return ReadPendingImports(connection, NowMs() - kImportLeaseMs, &dead) == SqlStatus::kOk;
    });
    for (const PendingImport& import : dead) EndImport(*store, import);
  }
}

void Engine::Impl::Prune() {
  std::vector<Store*> stores{embedded.get()};
  {
    std::lock_guard<std::mutex> lock(sources_mutex);
    for (auto& [key, store] : sources) stores.push_back(store.get());
  }
  EndDeadImports(stores);
  if (!options.journal || options.journal_keep_days <= 0) return;
  int64_t before = NowMs() - int64_t{options.journal_keep_days} * 86400 * 1000;
  constexpr int64_t kBatch = 5000;  // so that the write lock is never held for long
  SqlValue params[] = {kBatch, before};
  const std::string prune = std::string(
                                "DELETE FROM vok_journal WHERE seq IN (SELECT seq FROM vok_journal "
                                "ORDER BY seq LIMIT ?) AND time_ms < ? AND ") +
                            kNotPending;
  for (Store* store : stores) {
    // Only a store whose oldest entry is old is written to.
    bool more = ReadOwn(*store, [&](SqlConnection& connection) {
      bool old = false;
      connection.Run(std::string("SELECT time_ms FROM vok_journal WHERE ") + kNotPending +
                         " ORDER BY seq LIMIT 1",
                     {}, [&](const SqlRow& row) {
                       old = row.Int(0) < before;
                       return false;
                     });
      return old;
    });
    // The oldest first: entries are appended in time order.
    while (more) {
      more = false;
      bool ok = WriteOwn(*store, options.log, prune, params,
                         [&](SqlConnection& connection) { more = connection.Changes() == kBatch; });
      if (!ok) break;
    }
  }
}

void Engine::PruneJournal() { impl_->Prune(); }

bool Engine::ReadJournal(std::string_view source, const JournalFilter& filter,
                         const std::function<bool(const JournalEntry&)>& on_entry,
                         std::string* error) {
  Store* store = impl_->ReadStore(source, error);
  if (store == nullptr) return false;
  bool ok = ReadOwn(*store, [&](SqlConnection& connection) {
    return db::ReadJournal(connection, filter, on_entry) == SqlStatus::kOk;
  });
  if (!ok && error) *error = "cannot read the journal";
  return ok;
}

bool Engine::ReadRecords(
    std::string_view source, std::string_view database, const std::vector<std::string>& names,
    const std::function<void(int64_t, const std::vector<std::string>&)>& on_record,
    std::string* error) {
  Store* store = impl_->ReadStore(source, error);
  if (store == nullptr) return false;
  bool ok = ReadOwn(*store, [&](SqlConnection& connection) {
    SqlValue name[] = {std::string(database)};
    int64_t db_id = 0;
    if (connection.Run("SELECT db_id FROM vok_databases WHERE name = ?", name,
                       [&](const SqlRow& row) {
                         db_id = row.Int(0);
                         return false;
                       }) != SqlStatus::kOk) {
      return false;
    }
    if (db_id == 0) return true;  // no such database yet: no records
    std::vector<Field> fields;
    SqlValue id[] = {db_id};
    if (connection.Run("SELECT position, name, type_word FROM vok_fields WHERE db_id = ?", id,
                       [&](const SqlRow& row) {
                         SqlValue field_name = row.Get(1);
                         const auto* text = std::get_if<std::string>(&field_name);
                         fields.push_back(Field{text ? *text : std::string(),
                                                static_cast<uint32_t>(row.Int(2)),
                                                static_cast<int>(row.Int(0))});
                         return true;
                       }) != SqlStatus::kOk) {
      return false;
    }
    std::vector<const Field*> wanted;
    std::string columns = "vok_id";
    for (const std::string& want : names) {
      const Field* found = nullptr;
      for (const Field& field : fields) {
        if (SameName(field.name, want)) found = &field;
      }
      wanted.push_back(found);
      if (found) columns += ", " + ColumnName(found->position);
    }
    std::vector<std::string> texts(names.size());
    return connection.Run(
               "SELECT " + columns + " FROM vok_t" + std::to_string(db_id) + " ORDER BY vok_id", {},
               [&](const SqlRow& row) {
                 int column = 1;
                 for (size_t i = 0; i < wanted.size(); ++i) {
                   texts[i] = wanted[i] ? StoredText(*wanted[i], row.Get(column++)) : "";
                 }
                 on_record(row.Int(0), texts);
                 return true;
               }) == SqlStatus::kOk;
  });
  if (!ok && error) *error = "cannot read the records of " + std::string(database);
  return ok;
}

// ---- Session ----

namespace {

// A record a session has changed but not yet written: the stored values it
// read from its snapshot and the fields it set since.
struct PendingRow {
  std::string table;
  std::string columns;  // of `base`, in order
  std::vector<SqlValue> base;
  std::map<int, SqlValue> changes;  // field position -> new value
};

// Writes one changed record on `connection` if the record still holds the
// values the session read (first committer wins): kBusy if it changed or
// went away since. The one place where a buffered change reaches a store.
SqlStatus WritePendingRow(SqlConnection& connection, uint32_t id, const PendingRow& row) {
  SqlValue key[] = {int64_t{id}};
  bool same = false;
  SqlStatus status =
      connection.Run("SELECT " + row.columns + " FROM " + row.table + " WHERE vok_id = ?", key,
                     [&](const SqlRow& stored) {
                       same = stored.Columns() == static_cast<int>(row.base.size());
                       for (int i = 0; same && i < stored.Columns(); ++i)
                         same = stored.Get(i) == row.base[i];
                       return false;
                     });
  if (status != SqlStatus::kOk) return status;
  if (!same) return SqlStatus::kBusy;
  std::string assignments;
  std::vector<SqlValue> params;
  for (const auto& [position, value] : row.changes) {
    if (!assignments.empty()) assignments += ", ";
    assignments += ColumnName(position);
    assignments += " = ?";
    params.push_back(value);
  }
  params.push_back(int64_t{id});
  return connection.Run("UPDATE " + row.table + " SET " + assignments + " WHERE vok_id = ?",
                        params);
}

}  // namespace

// A session runs in one of three ways:
//  - direct, on a store without snapshots (in memory) or a data source that
//    locks rows: its own transaction on a borrowed connection, holding the
//    store's write lock throughout on the former;
//  - locked, on a store with snapshots: it holds the write lock from opening
//    its connection to closing it and works on the store's writer, in a
//    savepoint of the writer's open transaction; it sees the changes of the
//    sessions before it in that transaction and waits, after giving up the
//    lock, until the transaction is durable (group commit);
//  - buffered, on a store with snapshots: it reads from a snapshot on a
//    borrowed connection without the lock and keeps its record updates in
//    `pending`, visible to its own later reads. At the close they are
//    written through the writer (WritePendingRow) only if the records still
//    hold what the session read; otherwise the request runs again, locked.
//    Anything else that writes (adding or erasing records, fields or
//    databases, imports, an update of a unique field) or a search after an
//    update cannot be buffered: the request runs again, locked.
// A request's first attempt runs buffered unless the recent first attempts
// of its kind mostly ran again (Engine::Impl::StartLocked); so does its
// second unless they mostly ran again (a conflict on a record many requests
// change would most likely recur); from kFirstLockedAttempt on attempts run
// locked, so a request is asked to run again for a conflict at most twice.
struct Session::Impl {
  Impl(Engine::Impl* owner, RequestInfo info, std::string_view request_kind, int attempt_number)
      : engine(owner), request(std::move(info)), kind(request_kind), attempt(attempt_number) {}
  ~Impl() { Close(); }

  enum class Mode { kDirect, kLocked, kBuffered };

  Engine::Impl* engine;
  RequestInfo request;
  std::string kind;
  int attempt;
  // A transaction of a store that locks rows which locks every record it
  // reads (a rerun): its statements see others' latest commits, so its
  // selections are read whole when they are fixed.
  bool locks_records = false;
  // The journal entries of the open transaction, written just before it
  // commits; produced from the same values the writes store.
  std::vector<JournalEntry> journal;
  Store* store = nullptr;
  Mode mode = Mode::kDirect;
  SqlConnection* connection = nullptr;      // the borrowed one, or the store's writer
  std::unique_ptr<SqlConnection> borrowed;  // direct and buffered sessions
  bool holds_lock = false;                  // a direct session's write lock
  std::map<std::pair<int64_t, uint32_t>, PendingRow> pending;  // (db_id, record id)
  std::map<uint32_t, std::unique_ptr<Handle>> handles;
  // The handle FindHandle found last; null whenever a handle goes.
  uint32_t found_id = 0;
  Handle* found_handle = nullptr;
  uint32_t next_handle = 1;
  uint64_t generation = 0;  // changes with every write, so cached rows are read again
  // This transaction created a database or added a field: what it reads of
  // the catalog may never be committed, so it is not kept.
  bool catalog_changed = false;
  // The module closed the connection: its transaction waits for the host's
  // Commit or Rollback, and only a reopening of the same store may use it.
  bool parked = false;
  uint64_t snapshot_commits = 0;  // the store's commits() before the snapshot began
  // A buffered session's snapshot: the store's commit number it holds, for
  // the store's row cache (0: the cache is not used).
  uint64_t snapshot_number = 0;
  bool commit_failed = false;
  bool should_retry = false;
  std::vector<Report> reports;
  // The imports this session staged; each is ended (EndImport) once the
  // session's transaction has ended either way (Release).
  std::vector<PendingImport> imports;

  VOKCode Dispatch(VOKWord selector, VOKWord a1, VOKWord a2, VOKWord a3, VOKWord a4, VOKWord a5,
                   VOKWord a6);

  // Rolls back and gives up the connection and the lock.
  void Close() {
    handles.clear();
    found_handle = nullptr;
    journal.clear();
    parked = false;
    if (!connection) return;
    if (mode == Mode::kLocked) {
      connection->Run("ROLLBACK TO vok_tag");
      connection->Run("RELEASE vok_tag");
      store->ReleaseWriter(false);
    } else {
      connection->Rollback();
    }
    Release();
  }
  // Commits a closed connection's transaction; rolls back one left open;
  // calls `done` once that has ended (Session::CommitThen). Both note how a
  // first attempt on a store that locks rows went, for
  // Engine::Impl::StartLocked.
  void Commit(std::function<void()> done);
  void NotCounted(const std::string& reason, std::function<void()> done);
  void Rollback();
  // Ends the transaction as Commit does, passing `done` its outcome.
  void CommitTransaction(Store::Done done);
  bool FirstSnapshot() const {
    return connection && !store->serialised() && !locks_records && attempt == 0;
  }
  void Release() {
    pending.clear();
    if (holds_lock) store->write_lock().Release();
    holds_lock = false;
    if (borrowed) store->Return(std::move(borrowed));
    EndImports();
    connection = nullptr;
    store = nullptr;
    mode = Mode::kDirect;
  }

  // Called before a write that a buffered session cannot keep until the
  // close. If its snapshot is still the latest, it goes on locked on the
  // writer, its pending updates written first; otherwise it asks for the
  // request to run again, locked.
  VOKCode Escalate() {
    if (mode != Mode::kBuffered) return kVOKOk;
    if (!should_retry) {
      SqlStatus status;
      SqlConnection* writer = store->AcquireWriter(&status);
      bool latest = writer != nullptr && store->commits() == snapshot_commits &&
                    !store->Uncommitted() && writer->Run("SAVEPOINT vok_tag") == SqlStatus::kOk;
      if (latest) {
        borrowed->Rollback();
        store->Return(std::move(borrowed));
        connection = writer;
        mode = Mode::kLocked;
        for (const auto& [key, row] : pending) {
          Touched(key.first, key.second);
          VOKCode code = Check(WritePendingRow(*connection, key.second, row));
          if (code != kVOKOk) return code;
        }
        pending.clear();
        return kVOKOk;
      }
      if (writer != nullptr) store->ReleaseWriter(false);
      engine->RecordFirstAttempt(kind, true);
    }
    should_retry = true;
    return kVOKHostBusy;
  }

  // An import's escalation after staging: what it writes depends only on
  // the file and the handle's fields (checked again on the writer), so with
  // nothing buffered it goes on locked even if others committed since its
  // snapshot began - displays that counted meanwhile do not make it run
  // again, locked throughout.
  VOKCode EscalateToImport() {
    if (mode != Mode::kBuffered || !pending.empty()) return Escalate();
    SqlStatus status;
    SqlConnection* writer = store->AcquireWriter(&status);
    if (writer == nullptr) return Check(status);
    if (writer->Run("SAVEPOINT vok_tag") != SqlStatus::kOk) {
      store->ReleaseWriter(false);
      return kVOKHostStorageError;
    }
    borrowed->Rollback();
    store->Return(std::move(borrowed));
    connection = writer;
    mode = Mode::kLocked;
    return kVOKOk;
  }
  // Needs the write lock free. One that fails is left to EndDeadImports.
  void EndImports() {
    if (store != nullptr) {
      for (const PendingImport& import : imports) EndImport(*store, import);
    }
    imports.clear();
  }
  VOKCode StageImport(const Handle& handle, const std::vector<const Field*>& columns,
                      const std::vector<std::vector<SqlValue>>& rows, PendingImport* staged);
  bool SameFields(const Handle& handle);

  VOKCode Check(SqlStatus status) {
    if (status == SqlStatus::kBusy) should_retry = true;
    return CodeOf(status);
  }

  // Reads the fields of a handle whose list was kept (see
  // Handle::fields_kept); *grew tells whether the list is longer now.
  VOKCode ConfirmFields(Handle& handle, bool* grew = nullptr);

  // Tell the store's row cache what a write on the writer touches: record
  // `id` of database `db_id`, or (Touched(), for schema changes, imports and
  // erasing every record) any record. Called before the write is run.
  void Touched(int64_t db_id, uint32_t id) {
    if (store->snapshots()) store->rows().Touch(db_id, id);
  }
  void Touched() {
    if (store->snapshots()) store->rows().TouchAll();
  }

  void AddReport(std::string title, std::string advice) {
    reports.push_back(Report{std::move(title), std::move(advice)});
  }

  // Runs `work` inside a savepoint: everything it did is undone unless it
  // returns 0.
  VOKCode Step(const std::function<VOKCode()>& work) {
    VOKCode code = Check(connection->Run("SAVEPOINT vok_step"));
    if (code != kVOKOk) return code;
    size_t journaled = journal.size();
    code = work();
    if (code != kVOKOk) {
      connection->Run("ROLLBACK TO vok_step");
      journal.resize(journaled);
    }
    connection->Run("RELEASE vok_step");
    return code;
  }

  // Notes that `field` of record `record` went from `before` to `after`
  // (none: the record did not exist / no longer exists).
  void Journal(const Handle& handle, int64_t record, const Field& field, const SqlValue* before,
               const SqlValue* after) {
    if (!handle.journaled) return;
    JournalEntry& entry = journal.emplace_back();
    entry.database = handle.name;
    entry.record = record;
    entry.field = field.name;
    if (before) entry.old_value = StoredText(field, *before);
    if (after) entry.new_value = StoredText(field, *after);
  }
  // Every field of a record that is deleted; a record without fields shows
  // as its identifier.
  void JournalDeletion(const Handle& handle, int64_t record, const std::vector<SqlValue>& values) {
    if (!handle.journaled) return;
    if (handle.fields.empty()) {
      SqlValue id = record;
      Journal(handle, record, Identifier(), &id, nullptr);
    }
    for (const Field& field : handle.fields) {
      Journal(handle, record, field, &values[static_cast<size_t>(field.position)], nullptr);
    }
  }
  // Writes the pending entries into the transaction about to commit.
  SqlStatus WriteJournal(SqlConnection& target) {
    if (journal.empty()) return SqlStatus::kOk;
    int64_t now = engine->NowMs();
    for (JournalEntry& entry : journal) {
      entry.time_ms = now;
      entry.request = request;
    }
    SqlStatus status = AppendJournal(target, journal);
    journal.clear();
    return status;
  }

  Handle* FindHandle(VOKWord cell) {
    if (cell == 0) return nullptr;
    uint32_t id = ReadU32(cell);
    if (found_handle != nullptr && found_id == id) return found_handle;
    auto it = handles.find(id);
    if (it == handles.end()) return nullptr;
    found_id = id;
    found_handle = it->second.get();
    return found_handle;
  }

  VOKCode OpenConnection(VOKWord text, VOKWord count);
  VOKCode CloseConnection();
  VOKCode OpenDatabase(VOKWord handle_cell, VOKWord name, VOKWord count, VOKWord mode_cell);
  VOKCode AddField(Handle& handle, VOKWord name, VOKWord count, VOKWord type_cell);
  VOKCode Start(Handle& handle);
  VOKCode Fix(Handle& handle, const std::string& where, const std::string& order_by,
              std::vector<SqlValue> params);
  VOKCode Reach(Handle& handle, size_t position, bool* there);
  VOKCode ReadWindow(const Handle& handle, const std::string& sql,
                     const std::vector<SqlValue>& params, std::vector<uint32_t>* ids,
                     std::vector<RowCache::Row>* rows);
  void TakeWindow(Handle& handle, size_t start, std::vector<uint32_t> ids,
                  std::vector<RowCache::Row> rows);
  VOKCode Seek(Handle& handle, uint32_t id, bool* there);
  const std::string& NextQuery(Handle& handle);
  VOKCode Complete(Handle& handle);
  VOKCode Freeze(int64_t db_id, const std::map<int, SqlValue>* columns);
  VOKCode SearchCount(Handle& handle, size_t* count);
  const RowCache::Row* WindowRow(const Handle& handle, uint32_t id) const;
  VOKCode Search(Handle& handle, VOKWord text, VOKWord count);
  VOKCode ReadRow(Handle& handle, uint32_t id);
  bool CurrentId(const Handle& handle, uint32_t* id) const;
  VOKCode StoredValue(Handle& handle, const Field& field, SqlValue* made, const SqlValue** stored);
  VOKCode GetValue(Handle& handle, VOKWord name, VOKWord count, VOKWord value, VOKWord size,
                   VOKWord type_cell);
  VOKCode SetValue(Handle& handle, VOKWord name, VOKWord count, VOKWord value, VOKWord size,
                   VOKWord type_cell);
  VOKCode NextIds(Handle& handle, int64_t* next);
  VOKCode AddRecord(Handle& handle);
  VOKCode UpdateRecord(Handle& handle);
  VOKCode EraseRecord(Handle& handle, VOKWord id_cell, VOKWord type_cell);
  VOKCode EraseAllRecords(Handle& handle);
  VOKCode Move(Handle& handle, VOKCode selector, VOKWord a2, VOKWord a6);
  VOKCode Export(Handle& handle, VOKWord path, VOKWord path_count, VOKWord list, VOKWord list_count,
                 VOKWord count_cell);
  VOKCode Import(Handle& handle, VOKWord path, VOKWord path_count, VOKWord count_cell);
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

std::unique_ptr<Session> Engine::NewSession(RequestInfo request, std::string_view kind,
                                            int attempt) {
  return std::unique_ptr<Session>(
      new Session(std::make_unique<Session::Impl>(impl_.get(), std::move(request), kind, attempt)));
}

bool Engine::MostlyRunsAgain(std::string_view kind) {
  return !kind.empty() && impl_->MostlyRunsAgain(std::string(kind));
}

VOKCode Session::Call(VOKWord selector, VOKWord a1, VOKWord a2, VOKWord a3, VOKWord a4, VOKWord a5,
                      VOKWord a6) {
  try {
    return impl_->Dispatch(selector, a1, a2, a3, a4, a5, a6);
  } catch (...) {
    return kVOKHostStorageError;
  }
}

namespace {

// Runs `start` with a completion and waits until that has been called.
void Await(const std::function<void(std::function<void()>)>& start) {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  start([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    ended_cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  ended_cv.wait(lock, [&] { return ended; });
}

}  // namespace

void Session::Commit() {
  Await([this](std::function<void()> done) { impl_->Commit(std::move(done)); });
}
void Session::CommitThen(std::function<void()> done) { impl_->Commit(std::move(done)); }
void Session::Rollback() { impl_->Rollback(); }
void Session::NotCounted(const std::string& reason) {
  Await([&](std::function<void()> done) { impl_->NotCounted(reason, std::move(done)); });
}
void Session::NotCountedThen(const std::string& reason, std::function<void()> done) {
  impl_->NotCounted(reason, std::move(done));
}
bool Session::CommitFailed() const { return impl_->commit_failed; }
bool Session::ShouldRetry() const { return impl_->should_retry; }
std::vector<Report> Session::TakeReports() { return std::exchange(impl_->reports, {}); }

namespace {

// The cells a call passes, as the interface header's table for its selector
// describes them.
struct Args {
  VOKWord a1, a2, a3, a4, a5, a6;
};

// What a selector needs before its handler runs.
enum class Needs {
  kNothing,     // runs without a connection
  kConnection,  // an open connection
  kHandle,      // an open connection and, in a1, the cell of an open database's handle
};

}  // namespace

// One table of every selector the engine answers. A handler whose entry
// needs a handle is given the one a1 names, never null; others get null.
VOKCode Session::Impl::Dispatch(VOKWord selector, VOKWord a1, VOKWord a2, VOKWord a3, VOKWord a4,
                                VOKWord a5, VOKWord a6) {
  using Handler = VOKCode (*)(Impl&, Handle*, const Args&);
  struct Entry {
    VOKWord selector;
    Needs needs;
    Handler handler;
  };
  // The calls a display makes for every record come first.
  static constexpr Entry kEntries[] = {
      {kVOKDbGetFieldValue, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) {
         return s.GetValue(*h, a.a2, a.a3, a.a4, a.a5, a.a6);
       }},
      {kVOKDbMoveNext, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) { return s.Move(*h, kVOKDbMoveNext, a.a2, a.a6); }},
      {kVOKDbOpenConnection, Needs::kNothing,
       [](Impl& s, Handle*, const Args& a) { return s.OpenConnection(a.a2, a.a3); }},
      {kVOKDbCloseConnection, Needs::kConnection,
       [](Impl& s, Handle*, const Args&) { return s.CloseConnection(); }},
      {kVOKDbOpenDatabase, Needs::kConnection,
       [](Impl& s, Handle*, const Args& a) { return s.OpenDatabase(a.a1, a.a2, a.a3, a.a6); }},
      {kVOKDbCloseDatabase, Needs::kHandle,
       [](Impl& s, Handle*, const Args& a) {
         s.handles.erase(ReadU32(a.a1));
         s.found_handle = nullptr;
         return VOKCode{kVOKOk};
       }},
      {kVOKDbDatabaseName, Needs::kHandle,
       [](Impl&, Handle* h, const Args& a) { return Reply(a.a2, a.a3, h->name); }},
      {kVOKDbAddField, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) { return s.AddField(*h, a.a2, a.a3, a.a6); }},
      {kVOKDbFieldInfo, Needs::kHandle,
       [](Impl&, Handle* h, const Args& a) {
         if (a.a6 == 0) return VOKCode{kVOKHostBadArgument};
         uint32_t index = ReadU32(a.a6);
         if (index >= h->fields.size()) return VOKCode{kVOKHostNotFound};
         const Field& field = h->fields[index];
         VOKCode code = Reply(a.a2, a.a3, field.name);
         if (code == kVOKOk) WriteU32(a.a6, field.type_word);
         return code;
       }},
      {kVOKDbFieldCount, Needs::kHandle,
       [](Impl&, Handle* h, const Args& a) {
         if (a.a6 == 0) return VOKCode{kVOKHostBadArgument};
         WriteU32(a.a6, static_cast<uint32_t>(h->fields.size()));
         return VOKCode{kVOKOk};
       }},
      {kVOKDbCreateRecord, Needs::kHandle,
       [](Impl&, Handle* h, const Args&) {
         h->ResetRecord();
         h->creating = true;
         return VOKCode{kVOKOk};
       }},
      {kVOKDbAddRecord, Needs::kHandle,
       [](Impl& s, Handle* h, const Args&) { return s.AddRecord(*h); }},
      {kVOKDbUpdateRecord, Needs::kHandle,
       [](Impl& s, Handle* h, const Args&) { return s.UpdateRecord(*h); }},
      {kVOKDbEraseRecord, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) { return s.EraseRecord(*h, a.a2, a.a6); }},
      {kVOKDbEraseAllRecords, Needs::kHandle,
       [](Impl& s, Handle* h, const Args&) { return s.EraseAllRecords(*h); }},
      {kVOKDbSetFieldValue, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) {
         return s.SetValue(*h, a.a2, a.a3, a.a4, a.a5, a.a6);
       }},
      {kVOKDbRecordCount, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) {
         if (a.a6 == 0) return VOKCode{kVOKHostBadArgument};
         int64_t count = 0;
         VOKCode code = s.Check(
             s.connection->Run("SELECT COUNT(*) FROM " + h->table, {}, [&](const SqlRow& row) {
               count = row.Int(0);
               return false;
             }));
         if (code == kVOKOk) WriteU32(a.a6, static_cast<uint32_t>(count));
         return code;
       }},
      {kVOKDbClearSearch, Needs::kHandle,
       [](Impl&, Handle* h, const Args&) {
         h->every_record = true;
         h->ids.clear();
         h->complete = false;
         h->has_current = false;
         h->position = 0;
         h->ResetRecord();
         return VOKCode{kVOKOk};
       }},
      {kVOKDbExecuteSearch, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) { return s.Search(*h, a.a2, a.a3); }},
      {kVOKDbSearchCount, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) {
         if (a.a6 == 0) return VOKCode{kVOKHostBadArgument};
         size_t count = 0;
         VOKCode code = s.SearchCount(*h, &count);
         if (code == kVOKOk) WriteU32(a.a6, static_cast<uint32_t>(count));
         return code;
       }},
      {kVOKDbMoveFirst, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) { return s.Move(*h, kVOKDbMoveFirst, a.a2, a.a6); }},
      {kVOKDbMovePrevious, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) {
         return s.Move(*h, kVOKDbMovePrevious, a.a2, a.a6);
       }},
      {kVOKDbMoveToRecord, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) {
         return s.Move(*h, kVOKDbMoveToRecord, a.a2, a.a6);
       }},
      {kVOKDbMoveForward, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) { return s.Move(*h, kVOKDbMoveForward, a.a2, a.a6); }},
      {kVOKDbExportRecords, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) {
         return s.Export(*h, a.a2, a.a3, a.a4, a.a5, a.a6);
       }},
      {kVOKDbImportRecords, Needs::kHandle,
       [](Impl& s, Handle* h, const Args& a) { return s.Import(*h, a.a2, a.a3, a.a6); }},
  };

  const Entry* entry = nullptr;
  for (const Entry& candidate : kEntries) {
    if (candidate.selector == selector) {
      entry = &candidate;
      break;
    }
  }
  // Without a connection every call but the one opening it is refused as
  // such, an unknown selector included.
  if ((entry == nullptr || entry->needs != Needs::kNothing) && (!connection || parked)) {
    return kVOKHostNoConnection;
  }
  if (entry == nullptr) return kVOKHostUnknownSelector;
  Handle* handle = nullptr;
  if (entry->needs == Needs::kHandle) {
    handle = FindHandle(a1);
    if (handle == nullptr) return kVOKHostBadHandle;
  }
  if (handle == nullptr || !handle->fields_kept) {
    return entry->handler(*this, handle, Args{a1, a2, a3, a4, a5, a6});
  }
  // A kept field list serves the calls of displays, clicks and spends (its
  // count too: it is at most a second old): a field it lacks is looked for
  // again before it is called missing (Search does so itself). Every other
  // call reads the list first.
  switch (selector) {
    case kVOKDbGetFieldValue:
    case kVOKDbSetFieldValue: {
      VOKCode code = entry->handler(*this, handle, Args{a1, a2, a3, a4, a5, a6});
      bool grew = false;
      if (code != kVOKHostNotFound || ConfirmFields(*handle, &grew) != kVOKOk || !grew) {
        return code;
      }
      break;
    }
    case kVOKDbCloseDatabase:
    case kVOKDbDatabaseName:
    case kVOKDbFieldCount:
    case kVOKDbUpdateRecord:
    case kVOKDbRecordCount:
    case kVOKDbClearSearch:
    case kVOKDbExecuteSearch:
    case kVOKDbSearchCount:
    case kVOKDbMoveFirst:
    case kVOKDbMovePrevious:
    case kVOKDbMoveNext:
    case kVOKDbMoveToRecord:
    case kVOKDbMoveForward:
      break;
    default: {
      VOKCode code = ConfirmFields(*handle);
      if (code != kVOKOk) return code;
    }
  }
  return entry->handler(*this, handle, Args{a1, a2, a3, a4, a5, a6});
}

VOKCode Session::Impl::ConfirmFields(Handle& handle, bool* grew) {
  size_t known = handle.fields.size();
  std::vector<Field> fields;
  SqlValue params[] = {handle.db_id};
  VOKCode code = Check(connection->Run(
      "SELECT position, name, type_word FROM vok_fields WHERE db_id = ? ORDER BY position", params,
      [&](const SqlRow& row) {
        SqlValue name = row.Get(1);
        const auto* text = std::get_if<std::string>(&name);
        fields.push_back(Field{text ? *text : std::string(), static_cast<uint32_t>(row.Int(2)),
                               static_cast<int>(row.Int(0))});
        return true;
      }));
  if (code != kVOKOk) return code;
  handle.fields_kept = false;
  if (!catalog_changed) engine->Keep(store, handle.name, handle.db_id, fields);
  if (grew) *grew = fields.size() > known;
  if (fields.size() != known) handle.SetFields(std::move(fields));
  return kVOKOk;
}

VOKCode Session::Impl::OpenConnection(VOKWord text, VOKWord count) {
  if (connection && !parked) return kVOKHostRefused;
  Store* target = engine->embedded.get();
  if (text != 0) {
    std::string joined;
    if (!TextIn(text, count, &joined)) return kVOKHostBadArgument;
    size_t first = joined.find(',');
    size_t second = first == std::string::npos ? first : joined.find(',', first + 1);
    if (second == std::string::npos) return kVOKHostBadArgument;
    std::string_view source = std::string_view(joined).substr(0, first);
    const DataSource* found = nullptr;
    for (const DataSource& candidate : engine->options.data_sources) {
      if (candidate.name == source) found = &candidate;
    }
    if (found == nullptr) return kVOKHostNotFound;
    std::string user = joined.substr(first + 1, second - first - 1);
    std::string password = joined.substr(second + 1);
    target = engine->SourceStore(*found, user, password);
    std::fill(joined.begin(), joined.end(), '\0');
    std::fill(password.begin(), password.end(), '\0');
    if (target == nullptr) return kVOKHostStorageError;
  }
  if (connection) {
    // Reopened within the request: the same store continues its
    // transaction; another store would split the request's changes.
    if (target != store) return kVOKHostRefused;
    parked = false;
    return kVOKOk;
  }
  // Checked at the start of every transaction: a store whose file went
  // away would take the writes and lose them.
  if (!target->Intact(engine->options.log)) return kVOKHostStorageError;
  std::string error;
  store = target;
  if (target->snapshots()) {
    bool locked = attempt >= kFirstLockedAttempt ||
                  (attempt == 0 ? engine->StartLocked(kind) : engine->MostlyRunsAgain(kind));
    if (locked) {
      SqlStatus status;
      connection = target->AcquireWriter(&status);
      if (connection == nullptr) {
        store = nullptr;
        return Check(status);
      }
      mode = Mode::kLocked;
      if (connection->Run("SAVEPOINT vok_tag") != SqlStatus::kOk) {
        target->ReleaseWriter(false);
        Release();
        return kVOKHostStorageError;
      }
      return kVOKOk;
    }
    borrowed = target->Borrow(&error);
    if (!borrowed) {
      store = nullptr;
      return kVOKHostStorageError;
    }
    mode = Mode::kBuffered;
    connection = borrowed.get();
    snapshot_commits = target->commits();
    snapshot_number = 0;
    SqlStatus status = connection->BeginRead();
    // The first read takes the snapshot: the commit number it holds.
    if (status == SqlStatus::kOk) {
      status = connection->Run("SELECT n FROM vok_commit", {}, [&](const SqlRow& row) {
        snapshot_number = static_cast<uint64_t>(row.Int(0));
        return false;
      });
    }
    if (status != SqlStatus::kOk) Release();
    return Check(status);
  }
  // A direct session on a serialised store takes the lock first:
  // transactions of this process then run one after the other on the
  // connection used last, whose page cache is still valid.
  bool lock = target->serialised();
  if (lock && !target->write_lock().Acquire(target->busy_timeout())) {
    store = nullptr;
    should_retry = true;
    return kVOKHostBusy;
  }
  holds_lock = lock;
  borrowed = target->Borrow(&error);
  if (!borrowed) {
    Release();
    return kVOKHostStorageError;
  }
  connection = borrowed.get();
  // On a store that locks rows a first attempt reads a snapshot without
  // locks and runs again if a row it writes changed meanwhile; a rerun (or
  // a kind whose first attempts mostly ran again) locks what it reads, so
  // that it finishes.
  locks_records = !lock && (attempt > 0 || engine->StartLocked(kind));
  SqlStatus status = locks_records ? connection->BeginLocking() : connection->BeginWrite();
  if (status != SqlStatus::kOk) Release();
  return Check(status);
}

VOKCode Session::Impl::CloseConnection() {
  handles.clear();
  found_handle = nullptr;
  parked = true;
  return kVOKOk;
}

void Session::Impl::Commit(std::function<void()> done) {
  bool first = FirstSnapshot();
  CommitTransaction([this, first, done = std::move(done)](SqlStatus status) {
    if (status != SqlStatus::kOk) {
      commit_failed = true;
      Check(status);
    }
    if (first) engine->RecordFirstAttempt(kind, should_retry);
    done();
  });
}

void Session::Impl::Rollback() {
  bool first = FirstSnapshot();
  Close();
  if (first) engine->RecordFirstAttempt(kind, should_retry);
}

void Session::Impl::CommitTransaction(Store::Done done) {
  if (!connection || !parked || should_retry) {
    // Left open, or the attempt is to run again: nothing of it may be kept.
    bool discarded = connection && should_retry;
    Close();
    if (discarded) commit_failed = true;
    done(SqlStatus::kOk);
    return;
  }
  parked = false;
  Store* target = store;
  // The files may have gone while the tag ran (the committer checks them
  // again before it commits the writer's transaction).
  if (!target->snapshots() && !target->Intact(engine->options.log)) {
    Close();
    done(SqlStatus::kError);
  } else if (mode == Mode::kBuffered) {
    connection->Rollback();  // ends the snapshot
    std::map<std::pair<int64_t, uint32_t>, PendingRow> rows = std::move(pending);
    Release();
    if (rows.empty()) {
      engine->RecordFirstAttempt(kind, false);
      done(SqlStatus::kOk);
      return;
    }
    // The committer writes the rows in turn with other sessions' (the
    // session stays alive and untouched until `done`).
    target->Submit(
        [this, target, rows = std::move(rows)](SqlConnection& writer) {
          for (const auto& [key, row] : rows) {
            target->rows().Touch(key.first, key.second);
            SqlStatus written = WritePendingRow(writer, key.second, row);
            if (written != SqlStatus::kOk) return written;
          }
          return WriteJournal(writer);
        },
        [this, done = std::move(done)](SqlStatus status) {
          engine->RecordFirstAttempt(kind, status == SqlStatus::kBusy);
          done(status);
        });
  } else if (mode == Mode::kLocked) {
    SqlStatus status = WriteJournal(*connection);
    if (status == SqlStatus::kOk) status = connection->Run("RELEASE vok_tag");
    if (status != SqlStatus::kOk) {
      connection->Run("ROLLBACK TO vok_tag");
      connection->Run("RELEASE vok_tag");
    }
    // Whatever it ran may have changed the store (schema statements count
    // no changes), so its transaction must be committed.
    uint64_t transaction = target->ReleaseWriter(status == SqlStatus::kOk);
    Release();
    if (status != SqlStatus::kOk) {
      done(status);
    } else {
      target->WhenDurable(transaction, std::move(done));
    }
  } else {
    SqlStatus status = WriteJournal(*connection);
    if (status == SqlStatus::kOk) status = connection->Commit();
    if (status != SqlStatus::kOk) connection->Rollback();
    Release();
    done(status);
  }
}

void Session::Impl::NotCounted(const std::string& reason, std::function<void()> done) {
  // Only what a request that finished would have kept.
  std::vector<JournalEntry> entries;
  Store* target = store;
  if (connection && parked) entries = std::move(journal);
  Close();
  if (entries.empty()) {
    done();
    return;
  }
  int64_t now = engine->NowMs();
  for (JournalEntry& entry : entries) {
    entry.time_ms = now;
    entry.request = request;
    entry.uncounted = reason;
  }
  // A store too busy for the note loses the note, never a change.
  if (!target->snapshots()) {
    AppendOwn(*target, entries);
    done();
    return;
  }
  target->Submit([entries = std::move(entries)](
                     SqlConnection& writer) { return AppendJournal(writer, entries); },
                 [done = std::move(done)](SqlStatus) { done(); });
}

VOKCode Session::Impl::OpenDatabase(VOKWord handle_cell, VOKWord name_text, VOKWord count,
                                    VOKWord mode_cell) {
  std::string name;
  if (handle_cell == 0 || mode_cell == 0 || !TextIn(name_text, count, &name)) {
    return kVOKHostBadArgument;
  }
  uint32_t mode = ReadU32(mode_cell);
  if (mode != kVOKOpenRecords && mode != kVOKOpenDefineFields) return kVOKHostBadArgument;
  if (name.empty() || name.size() > kMaxDatabaseName || name.find('\0') != std::string::npos) {
    return kVOKHostBadArgument;
  }
  auto handle = std::make_unique<Handle>();
  handle->name = name;
  handle->mode = mode;
  SqlValue params[] = {name};
  bool found = false;
  // On a data source the catalog kept from earlier requests spares the
  // round trip, unless this transaction changed the catalog.
  bool keeps = connection->LocksRows() && mode == kVOKOpenRecords && !catalog_changed;
  std::optional<Engine::Impl::KeptCatalog> kept;
  if (keeps) kept = engine->FindKept(store, name);
  if (kept) {
    handle->db_id = kept->db_id;
    handle->SetFields(std::move(kept->fields));
    handle->fields_kept = true;
    found = true;
  }
  // On a store with snapshots the list kept with this transaction's schema
  // version is the one the statement below would read; the version costs a
  // fraction of that statement, which a locked session runs under the write
  // lock.
  int64_t schema_version = 0;
  bool versioned = store->snapshots();
  if (versioned) {
    VOKCode code = Check(connection->Run("PRAGMA schema_version", {}, [&](const SqlRow& row) {
      schema_version = row.Int(0);
      return false;
    }));
    if (code != kVOKOk) return code;
    if (auto read = engine->FindVersioned(store, name, schema_version)) {
      handle->db_id = read->db_id;
      handle->SetFields(std::move(read->fields));
      found = true;
      versioned = false;  // nothing to keep
    }
  }
  // The database and its fields in one statement (one round trip on a data
  // source).
  bool read_here = !found;
  std::vector<Field> fields;
  VOKCode code =
      found ? VOKCode{kVOKOk}
            : Check(connection->Run(
                  "SELECT d.db_id, f.position, f.name, f.type_word FROM vok_databases d LEFT JOIN "
                  "vok_fields f ON f.db_id = d.db_id WHERE d.name = ? ORDER BY f.position",
                  params, [&](const SqlRow& row) {
                    handle->db_id = row.Int(0);
                    found = true;
                    SqlValue field_name = row.Get(2);
                    if (std::holds_alternative<std::monostate>(row.Get(1))) return true;
                    const auto* text = std::get_if<std::string>(&field_name);
                    fields.push_back(Field{text ? *text : std::string(),
                                           static_cast<uint32_t>(row.Int(3)),
                                           static_cast<int>(row.Int(1))});
                    return true;
                  }));
  if (code != kVOKOk) return code;
  if (found && read_here) {
    if (keeps) engine->Keep(store, name, handle->db_id, fields);
    if (versioned && this->mode == Mode::kBuffered) {
      engine->KeepVersioned(store, name, {schema_version, handle->db_id, fields});
    }
    handle->SetFields(std::move(fields));
  }
  if (!found) {
    code = Escalate();
    if (code != kVOKOk) return code;
    catalog_changed = true;
    code = Step([&]() -> VOKCode {
      Touched();  // a new table may take the number of one that went
      VOKCode step =
          Check(connection->Run("INSERT INTO vok_databases(name, next_id) VALUES(?, 1)", params));
      if (step != kVOKOk) return step;
      handle->db_id = connection->LastInsertId();
      return Check(connection->Run("CREATE TABLE vok_t" + std::to_string(handle->db_id) +
                                   "(vok_id INTEGER PRIMARY KEY)"));
    });
    if (code != kVOKOk) return code;
  }
  handle->table = "vok_t" + std::to_string(handle->db_id);
  handle->journaled = engine->Journaled(name);
  uint32_t id = next_handle++;
  handles.emplace(id, std::move(handle));
  WriteU32(handle_cell, id);
  return kVOKOk;
}

VOKCode Session::Impl::AddField(Handle& handle, VOKWord name_text, VOKWord count,
                                VOKWord type_cell) {
  std::string name;
  if (type_cell == 0 || !TextIn(name_text, count, &name)) return kVOKHostBadArgument;
  if (handle.mode != kVOKOpenDefineFields) return kVOKHostRefused;
  uint32_t type_word = ReadU32(type_cell);
  if (!ValidFieldName(name) || !ValidTypeWord(type_word)) return kVOKHostBadArgument;
  if (handle.FindField(name) != nullptr) return kVOKHostRefused;
  Field field{name, type_word, static_cast<int>(handle.fields.size())};
  catalog_changed = true;
  engine->Forget(store, handle.name);
  std::string suffix = std::to_string(handle.db_id) + "_" + std::to_string(field.position);
  std::string column = ColumnName(field.position);
  VOKCode code = Escalate();
  if (code != kVOKOk) return code;
  code = Step([&]() -> VOKCode {
    Touched();
    VOKCode step = Check(
        connection->Run("ALTER TABLE " + handle.table + " ADD COLUMN " + ColumnDeclaration(field)));
    if (step == kVOKOk && (type_word & kVOKFieldUnique)) {
      step = Check(connection->Run("CREATE UNIQUE INDEX vok_u" + suffix + " ON " + handle.table +
                                   "(" + column + ")"));
    } else if (step == kVOKOk && (type_word & kVOKFieldIndexed)) {
      step = Check(connection->Run("CREATE INDEX vok_i" + suffix + " ON " + handle.table + "(" +
                                   column + ")"));
    }
    if (step != kVOKOk) return step;
    SqlValue params[] = {handle.db_id, int64_t{field.position}, name, int64_t{type_word}};
    return Check(connection->Run(
        "INSERT INTO vok_fields(db_id, position, name, type_word) VALUES(?, ?, ?, ?)", params));
  });
  if (code == kVOKNotUnique) code = kVOKHostRefused;
  if (code != kVOKOk) return code;
  ++generation;
  for (auto& [id, other] : handles) {
    if (other->db_id == handle.db_id) {
      std::vector<Field> fields = other->fields;
      fields.push_back(field);
      other->SetFields(std::move(fields));
    }
  }
  return kVOKOk;
}

// Fixes a selection of every record at its first use.
VOKCode Session::Impl::Start(Handle& handle) {
  if (!handle.every_record) return kVOKOk;
  return Fix(handle, "", "vok_id", {});
}

// Fixes the selection as the query yields it now and makes its first record
// current.
VOKCode Session::Impl::Fix(Handle& handle, const std::string& where, const std::string& order_by,
                           std::vector<SqlValue> params) {
  // On a data source a round trip costs far more than the columns: the rows
  // come with the window.
  handle.with_rows = !store->serialised() && !handle.columns.empty();
  handle.query = "SELECT vok_id" + (handle.with_rows ? ", " + handle.columns : std::string()) +
                 " FROM " + handle.table + (where.empty() ? "" : " WHERE " + where) + " ORDER BY " +
                 order_by;
  handle.where = where;
  handle.by_id = order_by == "vok_id";
  handle.next_query.clear();
  handle.query_params = std::move(params);
  handle.every_record = false;
  handle.complete = false;
  handle.window = 0;
  handle.ids.clear();
  handle.size.reset();
  handle.window_generation = ~uint64_t{0};
  handle.position = 0;
  handle.has_current = false;
  bool there = false;
  VOKCode code = locks_records ? Complete(handle) : Reach(handle, 0, &there);
  if (code != kVOKOk) {
    handle.every_record = true;
    handle.ids.clear();
    handle.complete = false;
    return code;
  }
  handle.has_current = !handle.ids.empty();
  return kVOKOk;
}

// Makes sure the window holds `position` if the selection has a record
// there: *there tells. A window that would not hold it is not taken, so
// the current record stays in the window.
VOKCode Session::Impl::Reach(Handle& handle, size_t position, bool* there) {
  if (handle.complete) {
    *there = position < handle.ids.size();
    return kVOKOk;
  }
  if (position >= handle.window && position - handle.window < handle.ids.size()) {
    *there = true;
    return kVOKOk;
  }
  *there = false;
  if (handle.size && position >= *handle.size) return kVOKOk;
  // Walking back reads the window that ends at `position`.
  size_t start = position;
  if (position < handle.window) start = position + 1 > kWindow ? position + 1 - kWindow : 0;
  // The window right after this one starts after its last identifier.
  bool next = handle.by_id && !handle.ids.empty() && start == handle.window + handle.ids.size();
  std::vector<SqlValue> params = handle.query_params;
  if (next) params.push_back(int64_t{handle.ids.back()});
  params.push_back(static_cast<int64_t>(kWindow));
  if (!next) params.push_back(static_cast<int64_t>(start));
  std::vector<uint32_t> ids;
  std::vector<RowCache::Row> rows;
  VOKCode code =
      ReadWindow(handle, next ? NextQuery(handle) + " LIMIT ?" : handle.query + " LIMIT ? OFFSET ?",
                 params, &ids, &rows);
  if (code != kVOKOk) return code;
  if (!ids.empty() && ids.size() < kWindow) handle.size = start + ids.size();
  if (position - start >= ids.size()) return kVOKOk;
  *there = true;
  if (next && !handle.with_rows) {
    // The identifiers read so far stay (a few bytes a record), so that a
    // move back to one of them needs no statement.
    handle.ids.insert(handle.ids.end(), ids.begin(), ids.end());
    handle.complete = handle.window == 0 && ids.size() < kWindow;
    return kVOKOk;
  }
  TakeWindow(handle, start, std::move(ids), std::move(rows));
  return kVOKOk;
}

VOKCode Session::Impl::ReadWindow(const Handle& handle, const std::string& sql,
                                  const std::vector<SqlValue>& params, std::vector<uint32_t>* ids,
                                  std::vector<RowCache::Row>* rows) {
  return Check(connection->Run(sql, params, [&](const SqlRow& row) {
    ids->push_back(static_cast<uint32_t>(row.Int(0)));
    if (handle.with_rows) {
      std::vector<SqlValue> values;
      values.reserve(static_cast<size_t>(row.Columns() - 1));
      for (int i = 1; i < row.Columns(); ++i) values.push_back(row.Take(i));
      rows->push_back(std::make_shared<const std::vector<SqlValue>>(std::move(values)));
    }
    return true;
  }));
}

void Session::Impl::TakeWindow(Handle& handle, size_t start, std::vector<uint32_t> ids,
                               std::vector<RowCache::Row> rows) {
  handle.window = start;
  handle.ids = std::move(ids);
  handle.complete = start == 0 && handle.ids.size() < kWindow;
  handle.window_rows = std::move(rows);
  handle.window_generation = handle.with_rows ? generation : ~uint64_t{0};
}

namespace {

// " FROM t WHERE [(selection's condition) AND ]", for a condition on the
// identifier to follow.
std::string SelectedWhere(const Handle& handle) {
  return " FROM " + handle.table + " WHERE " +
         (handle.where.empty() ? "" : "(" + handle.where + ") AND ");
}

}  // namespace

// For a selection in identifier order: the query of its records after an
// identifier, built at its first use after the selection was fixed; it
// yields the columns `query` yields.
const std::string& Session::Impl::NextQuery(Handle& handle) {
  if (handle.next_query.empty()) {
    handle.next_query = handle.query.substr(0, handle.query.find(" FROM ")) +
                        SelectedWhere(handle) + "vok_id > ? ORDER BY vok_id";
  }
  return handle.next_query;
}

// For a selection in identifier order: takes the window that starts at
// record `id` if the selection holds it (*there tells), at its place, the
// number of selected records before it.
VOKCode Session::Impl::Seek(Handle& handle, uint32_t id, bool* there) {
  *there = false;
  std::vector<SqlValue> params = handle.query_params;
  params.push_back(int64_t{id});
  int64_t before = 0;
  std::string before_query = "SELECT COUNT(*)" + SelectedWhere(handle) + "vok_id < ?";
  VOKCode code = Check(connection->Run(before_query, params, [&](const SqlRow& row) {
    before = row.Int(0);
    return false;
  }));
  if (code != kVOKOk) return code;
  params.back() = int64_t{id} - 1;
  params.push_back(static_cast<int64_t>(kWindow));
  std::vector<uint32_t> ids;
  std::vector<RowCache::Row> rows;
  code = ReadWindow(handle, NextQuery(handle) + " LIMIT ?", params, &ids, &rows);
  if (code != kVOKOk || ids.empty() || ids.front() != id) return code;
  *there = true;
  size_t start = static_cast<size_t>(before);
  if (ids.size() < kWindow) handle.size = start + ids.size();
  TakeWindow(handle, start, std::move(ids), std::move(rows));
  return kVOKOk;
}

// Reads every identifier of the selection; the current record stays.
VOKCode Session::Impl::Complete(Handle& handle) {
  if (handle.complete) return kVOKOk;
  std::vector<uint32_t> ids;
  if (locks_records && handle.with_rows) {
    // A locking transaction on a data source reads a selection of at most
    // a window's records with their rows in one statement, which locks
    // them all (instead of a round trip for each record the tag reads);
    // the rows hold until the session's next write. A larger selection is
    // read again as identifiers alone, its first window's rows locked too.
    std::vector<SqlValue> params = handle.query_params;
    params.push_back(static_cast<int64_t>(kWindow + 1));
    std::vector<RowCache::Row> rows;
    VOKCode code = ReadWindow(handle, handle.query + " LIMIT ?", params, &ids, &rows);
    if (code != kVOKOk) return code;
    if (ids.size() <= kWindow) {
      handle.window = 0;
      handle.ids = std::move(ids);
      handle.size = handle.ids.size();
      handle.complete = true;
      handle.window_rows = std::move(rows);
      handle.window_generation = generation;
      return kVOKOk;
    }
    ids.clear();
  }
  size_t from = handle.query.find(" FROM ");
  VOKCode code = Check(connection->Run("SELECT vok_id" + handle.query.substr(from),
                                       handle.query_params, [&](const SqlRow& row) {
                                         ids.push_back(static_cast<uint32_t>(row.Int(0)));
                                         return true;
                                       }));
  if (code != kVOKOk) return code;
  handle.window = 0;
  handle.ids = std::move(ids);
  handle.size = handle.ids.size();
  handle.complete = true;
  handle.window_rows.clear();
  handle.window_generation = ~uint64_t{0};
  return kVOKOk;
}

namespace {

// True iff `query` names one of the columns (c1 does not match c10).
bool Mentions(const std::string& query, const std::map<int, SqlValue>& columns) {
  for (const auto& [position, value] : columns) {
    std::string name = ColumnName(position);
    for (size_t at = query.find(name); at != std::string::npos; at = query.find(name, at + 1)) {
      size_t end = at + name.size();
      if (end == query.size() || !std::isdigit(static_cast<unsigned char>(query[end]))) return true;
    }
  }
  return false;
}

}  // namespace

// Called before the session writes records of database `db_id`: every fixed
// selection of it that the write could change is read whole first, so that
// it stays what it was when it was fixed. `columns` holds the columns an
// update sets; null for a write that adds or removes records.
VOKCode Session::Impl::Freeze(int64_t db_id, const std::map<int, SqlValue>* columns) {
  for (auto& [id, handle] : handles) {
    if (handle->db_id != db_id || handle->every_record || handle->complete) continue;
    if (columns != nullptr && !Mentions(handle->query, *columns)) continue;
    VOKCode code = Complete(*handle);
    if (code != kVOKOk) return code;
  }
  return kVOKOk;
}

VOKCode Session::Impl::SearchCount(Handle& handle, size_t* count) {
  VOKCode code = Start(handle);
  if (code != kVOKOk) return code;
  if (!handle.size) {
    int64_t counted = 0;
    std::string counting = "SELECT COUNT(*) FROM " + handle.table +
                           (handle.where.empty() ? "" : " WHERE " + handle.where);
    code = Check(connection->Run(counting, handle.query_params, [&](const SqlRow& row) {
      counted = row.Int(0);
      return false;
    }));
    if (code != kVOKOk) return code;
    handle.size = static_cast<size_t>(counted);
  }
  *count = *handle.size;
  return kVOKOk;
}

// The row of record `id` as the window read it, if it still holds.
const RowCache::Row* Session::Impl::WindowRow(const Handle& handle, uint32_t id) const {
  if (handle.window_generation != generation || !handle.with_rows) return nullptr;
  size_t at = handle.position - handle.window;
  if (at >= handle.ids.size() || handle.ids[at] != id) {
    at = std::find(handle.ids.begin(), handle.ids.end(), id) - handle.ids.begin();
    if (at == handle.ids.size()) return nullptr;
  }
  return &handle.window_rows[at];
}

VOKCode Session::Impl::Search(Handle& handle, VOKWord text, VOKWord count) {
  std::string criteria;
  if (!TextIn(text, count, &criteria)) return kVOKHostBadArgument;
  // The search must see this session's own updates.
  if (!pending.empty()) {
    VOKCode code = Escalate();
    if (code != kVOKOk) return code;
  }
  CompiledCriteria compiled;
  CriteriaError error;
  bool compiled_ok = CompileCriteria(criteria, handle.fields, &compiled, &error);
  bool grew = false;
  if (!compiled_ok && handle.fields_kept) {
    VOKCode code = ConfirmFields(handle, &grew);
    if (code != kVOKOk) return code;
    if (grew) compiled_ok = CompileCriteria(criteria, handle.fields, &compiled, &error);
  }
  if (!compiled_ok) {
    std::string near = criteria.substr(error.position, 24);
    AddReport("The search criteria could not be used.",
              "The criteria text was not accepted at character " +
                  std::to_string(error.position + 1) +
                  (near.empty() ? std::string(" (its end)")
                                : " (near &quot;" + HtmlEscape(near) + "&quot;)") +
                  ": " + HtmlEscape(error.message) + ".");
    return error.code;
  }
  VOKCode code = Fix(handle, compiled.where, compiled.order_by, std::move(compiled.params));
  if (code != kVOKOk) return code;
  handle.ResetRecord();
  return kVOKOk;
}

bool Session::Impl::CurrentId(const Handle& handle, uint32_t* id) const {
  if (handle.creating) return false;
  if (handle.added != 0) {
    *id = handle.added;
    return true;
  }
  if (!handle.has_current) return false;
  *id = handle.ids[handle.position - handle.window];
  return true;
}

VOKCode Session::Impl::ReadRow(Handle& handle, uint32_t id) {
  if (handle.row_id == id && handle.row_generation == generation) return kVOKOk;
  handle.row_found = false;
  handle.row.reset();
  // A buffered session's snapshot may take the record from the store's row
  // cache, and offers it what it read.
  bool cached = mode == Mode::kBuffered && snapshot_number != 0 && !handle.fields.empty();
  if (const RowCache::Row* read = WindowRow(handle, id)) {
    handle.row_found = true;
    handle.row = *read;
  } else if (cached && (handle.row = store->rows().Find(handle.db_id, id, handle.fields.size(),
                                                        snapshot_number))) {
    handle.row_found = true;
  } else {
    if (handle.row_query.empty()) {
      handle.row_query = "SELECT " +
                         (handle.columns.empty() ? std::string("vok_id") : handle.columns) +
                         " FROM " + handle.table + " WHERE vok_id = ?";
    }
    SqlValue params[] = {int64_t{id}};
    std::vector<SqlValue> values;
    VOKCode code = Check(connection->Run(handle.row_query, params, [&](const SqlRow& row) {
      handle.row_found = true;
      values.reserve(static_cast<size_t>(row.Columns()));
      for (int i = 0; i < row.Columns(); ++i) values.push_back(row.Get(i));
      return false;
    }));
    if (code != kVOKOk) return code;
    handle.row = std::make_shared<const std::vector<SqlValue>>(std::move(values));
    if (cached && handle.row_found) {
      store->rows().Offer(handle.db_id, id, snapshot_number, handle.row);
    }
  }
  auto changed = pending.find({handle.db_id, id});
  if (changed != pending.end() && handle.row_found) {
    std::vector<SqlValue> values = *handle.row;
    for (const auto& [position, value] : changed->second.changes)
      values[static_cast<size_t>(position)] = value;
    handle.row = std::make_shared<const std::vector<SqlValue>>(std::move(values));
  }
  handle.row_id = id;
  handle.row_generation = generation;
  return kVOKOk;
}

// The value of `field` in the current record: a value set but not yet
// stored, else the stored one. kVOKHostNotFound for a record erased since.
// *stored points into the handle, or at *made; valid until the handle's next
// change.
VOKCode Session::Impl::StoredValue(Handle& handle, const Field& field, SqlValue* made,
                                   const SqlValue** stored) {
  if (!field.is_identifier()) {
    auto edit = handle.edits.find(field.position);
    if (edit != handle.edits.end()) {
      *stored = &edit->second;
      return kVOKOk;
    }
    if (handle.creating) {
      *made = DefaultValue(field);
      *stored = made;
      return kVOKOk;
    }
  }
  uint32_t id = 0;
  if (!CurrentId(handle, &id)) return kVOKHostNoCurrent;
  VOKCode code = ReadRow(handle, id);
  if (code != kVOKOk) return code;
  if (!handle.row_found) return kVOKHostNotFound;
  if (field.is_identifier()) {
    *made = int64_t{id};
    *stored = made;
  } else {
    *stored = &handle.Value(field);
  }
  return kVOKOk;
}

VOKCode Session::Impl::GetValue(Handle& handle, VOKWord name_text, VOKWord count, VOKWord value,
                                VOKWord size, VOKWord type_cell) {
  std::string_view name;
  if (type_cell == 0 || !cells::TextIn(name_text, count, &name)) return kVOKHostBadArgument;
  uint32_t type = ReadU32(type_cell);
  size_t width = type == kVOKValueDouble ? 8 : 4;
  if (type == kVOKValueText) {
    if (size == 0) return kVOKHostBadArgument;
  } else if (type == kVOKValueUnsigned || type == kVOKValueSigned || type == kVOKValueDouble) {
    if (value == 0 || (size != 0 && ReadU32(size) < width)) return kVOKHostBadArgument;
  } else {
    return kVOKHostBadArgument;
  }
  const Field* field = name == VOK_ID_FIELD_NAME || SameName(name, VOK_ID_FIELD_NAME)
                           ? &Identifier()
                           : handle.FindField(name);
  CellValue cell;
  SqlValue made;
  const SqlValue* stored = nullptr;
  VOKCode code =
      field == nullptr ? VOKCode{kVOKHostNotFound} : StoredValue(handle, *field, &made, &stored);
  // Text as stored goes out without a copy.
  const auto* stored_text = code == kVOKOk ? std::get_if<std::string>(stored) : nullptr;
  if (stored_text != nullptr && type == kVOKValueText) return Reply(value, size, *stored_text);
  // A stored integer goes out as its low 32 bits, which FromStored would
  // make of it for either integer type.
  const auto* stored_integer = code == kVOKOk ? std::get_if<int64_t>(stored) : nullptr;
  if (stored_integer != nullptr && (type == kVOKValueUnsigned || type == kVOKValueSigned)) {
    const auto bits = static_cast<uint32_t>(*stored_integer);
    std::memcpy(reinterpret_cast<void*>(value), &bits, 4);
    return kVOKOk;
  }
  if (code == kVOKOk) code = FromStored(*field, *stored, type, &cell);
  if (code != kVOKOk) {
    if (type == kVOKValueText) {
      WriteU32(size, 0);
    } else {
      std::memset(reinterpret_cast<void*>(value), 0, width);
    }
    return code;
  }
  if (const auto* text = std::get_if<std::string>(&cell)) return Reply(value, size, *text);
  if (const auto* u = std::get_if<uint32_t>(&cell))
    std::memcpy(reinterpret_cast<void*>(value), u, 4);
  if (const auto* i = std::get_if<int32_t>(&cell))
    std::memcpy(reinterpret_cast<void*>(value), i, 4);
  if (const auto* d = std::get_if<double>(&cell)) std::memcpy(reinterpret_cast<void*>(value), d, 8);
  return kVOKOk;
}

VOKCode Session::Impl::SetValue(Handle& handle, VOKWord name_text, VOKWord count, VOKWord value,
                                VOKWord size, VOKWord type_cell) {
  std::string name;
  if (type_cell == 0 || !TextIn(name_text, count, &name)) return kVOKHostBadArgument;
  uint32_t type = ReadU32(type_cell);
  CellValue cell;
  if (type == kVOKValueText) {
    std::string text;
    if (!TextIn(value, size, &text)) return kVOKHostBadArgument;
    cell = std::move(text);
  } else if (type == kVOKValueUnsigned || type == kVOKValueSigned) {
    if (value == 0 || (size != 0 && ReadU32(size) < 4)) return kVOKHostBadArgument;
    uint32_t bits = ReadU32(value);
    cell = type == kVOKValueSigned ? CellValue(static_cast<int32_t>(bits)) : CellValue(bits);
  } else if (type == kVOKValueDouble) {
    if (value == 0 || (size != 0 && ReadU32(size) < 8)) return kVOKHostBadArgument;
    double d = 0;
    std::memcpy(&d, reinterpret_cast<const void*>(value), sizeof d);
    cell = d;
  } else {
    return kVOKHostBadArgument;
  }
  if (SameName(name, VOK_ID_FIELD_NAME)) return kVOKHostRefused;
  const Field* field = handle.FindField(name);
  if (field == nullptr) return kVOKHostNotFound;
  uint32_t id = 0;
  if (!handle.creating && !CurrentId(handle, &id)) return kVOKHostNoCurrent;
  SqlValue stored;
  VOKCode code = ToStored(*field, cell, &stored);
  if (code != kVOKOk) return code;
  handle.edits[field->position] = std::move(stored);
  return kVOKOk;
}

VOKCode Session::Impl::NextIds(Handle& handle, int64_t* next) {
  SqlValue params[] = {handle.db_id};
  *next = 0;
  return Check(connection->Run("SELECT next_id FROM vok_databases WHERE db_id = ?", params,
                               [&](const SqlRow& row) {
                                 *next = row.Int(0);
                                 return false;
                               }));
}

VOKCode Session::Impl::AddRecord(Handle& handle) {
  if (!handle.creating) return kVOKHostNoCurrent;
  VOKCode code = Escalate();
  if (code == kVOKOk) code = Freeze(handle.db_id, nullptr);
  if (code != kVOKOk) return code;
  int64_t id = 0;
  code = NextIds(handle, &id);
  if (code != kVOKOk) return code;
  if (id < 1 || id > kMaxRecordId) return kVOKHostStorageError;
  std::string columns = "vok_id", marks = "?";
  std::vector<SqlValue> params{id};
  for (const auto& [position, value] : handle.edits) {
    columns += ", ";
    columns += ColumnName(position);
    marks += ", ?";
    params.push_back(value);
  }
  Touched(handle.db_id, static_cast<uint32_t>(id));
  code = Check(connection->Run(
      "INSERT INTO " + handle.table + "(" + columns + ") VALUES(" + marks + ")", params));
  if (code != kVOKOk) return code;
  ++generation;
  // The fields the module set; a record added with none set shows as its
  // identifier.
  for (const auto& [position, value] : handle.edits) {
    Journal(handle, id, handle.fields[static_cast<size_t>(position)], nullptr, &value);
  }
  if (handle.edits.empty()) {
    SqlValue added = id;
    Journal(handle, id, Identifier(), nullptr, &added);
  }
  SqlValue counter[] = {id + 1, handle.db_id};
  code = Check(connection->Run("UPDATE vok_databases SET next_id = ? WHERE db_id = ?", counter));
  if (code != kVOKOk) return code;
  handle.ResetRecord();
  handle.added = static_cast<uint32_t>(id);
  return kVOKOk;
}

VOKCode Session::Impl::UpdateRecord(Handle& handle) {
  uint32_t id = 0;
  if (!CurrentId(handle, &id)) return kVOKHostNoCurrent;
  if (handle.edits.empty()) {
    VOKCode code = ReadRow(handle, id);
    if (code != kVOKOk) return code;
    return handle.row_found ? VOKCode{kVOKOk} : VOKCode{kVOKHostNotFound};
  }
  VOKCode frozen = Freeze(handle.db_id, &handle.edits);
  if (frozen != kVOKOk) return frozen;
  if (mode == Mode::kBuffered) {
    // A clash on a unique field must be answered now, not at the close.
    for (const auto& [position, value] : handle.edits) {
      if (handle.fields[static_cast<size_t>(position)].type_word & kVOKFieldUnique) {
        VOKCode code = Escalate();
        if (code != kVOKOk) return code;
        break;
      }
    }
  }
  // The values before, for the journal; usually the row just read.
  size_t journaled = journal.size();
  if (handle.journaled) {
    VOKCode code = ReadRow(handle, id);
    if (code != kVOKOk) return code;
    if (!handle.row_found) return kVOKHostNotFound;
    for (const auto& [position, value] : handle.edits) {
      const SqlValue& before = (*handle.row)[static_cast<size_t>(position)];
      if (before != value) {
        Journal(handle, id, handle.fields[static_cast<size_t>(position)], &before, &value);
      }
    }
  }
  if (mode == Mode::kBuffered) {
    VOKCode code = ReadRow(handle, id);
    if (code != kVOKOk) return code;
    if (!handle.row_found) return kVOKHostNotFound;
    auto [row, fresh] = pending.try_emplace({handle.db_id, id});
    if (fresh) {  // nothing of this record is pending, so handle.row is as stored
      row->second.table = handle.table;
      row->second.columns = handle.columns;
      row->second.base = *handle.row;
    }
    for (auto& [position, value] : handle.edits) row->second.changes[position] = std::move(value);
    handle.edits.clear();
    ++generation;
    return kVOKOk;
  }
  std::string assignments;
  std::vector<SqlValue> params;
  bool unique = false;
  for (const auto& [position, value] : handle.edits) {
    if (!assignments.empty()) assignments += ", ";
    assignments += ColumnName(position);
    assignments += " = ?";
    params.push_back(value);
    unique = unique || (handle.fields[static_cast<size_t>(position)].type_word & kVOKFieldUnique);
  }
  params.push_back(int64_t{id});
  // Without a unique column the update can fail only as the whole
  // transaction does, so that it needs no savepoint of its own.
  std::string update = "UPDATE " + handle.table + " SET " + assignments + " WHERE vok_id = ?";
  Touched(handle.db_id, id);
  VOKCode code =
      Check(unique ? connection->Run(update, params) : connection->RunUnguarded(update, params));
  if (code == kVOKOk) ++generation;
  if (code == kVOKOk && connection->Changes() == 0) code = kVOKHostNotFound;
  if (code != kVOKOk) {
    journal.resize(journaled);
    return code;
  }
  handle.edits.clear();
  return kVOKOk;
}

VOKCode Session::Impl::EraseRecord(Handle& handle, VOKWord id_cell, VOKWord type_cell) {
  if (id_cell == 0 || type_cell == 0) return kVOKHostBadArgument;
  uint32_t type = ReadU32(type_cell);
  if (type != kVOKValueUnsigned && type != kVOKValueSigned) return kVOKHostBadArgument;
  VOKCode code = Escalate();
  if (code == kVOKOk) code = Freeze(handle.db_id, nullptr);
  if (code != kVOKOk) return code;
  uint32_t id = ReadU32(id_cell);
  size_t journaled = journal.size();
  if (handle.journaled) {
    code = ReadRow(handle, id);
    if (code != kVOKOk) return code;
    if (handle.row_found) JournalDeletion(handle, id, *handle.row);
  }
  SqlValue params[] = {int64_t{id}};
  Touched(handle.db_id, id);
  code = Check(connection->Run("DELETE FROM " + handle.table + " WHERE vok_id = ?", params));
  if (code == kVOKOk) ++generation;
  if (code == kVOKOk && connection->Changes() == 0) code = kVOKHostNotFound;
  if (code != kVOKOk) journal.resize(journaled);
  return code;
}

VOKCode Session::Impl::EraseAllRecords(Handle& handle) {
  VOKCode escalated = Escalate();
  if (escalated == kVOKOk) escalated = Freeze(handle.db_id, nullptr);
  if (escalated != kVOKOk) return escalated;
  size_t journaled = journal.size();
  if (handle.journaled) {
    std::vector<SqlValue> values;
    VOKCode code = Check(connection->Run("SELECT vok_id" +
                                             (handle.columns.empty() ? "" : ", " + handle.columns) +
                                             " FROM " + handle.table + " ORDER BY vok_id",
                                         {}, [&](const SqlRow& row) {
                                           values.clear();
                                           for (int i = 1; i < row.Columns(); ++i)
                                             values.push_back(row.Get(i));
                                           JournalDeletion(handle, row.Int(0), values);
                                           return true;
                                         }));
    if (code != kVOKOk) {
      journal.resize(journaled);
      return code;
    }
  }
  Touched();
  VOKCode code = Check(connection->Run("DELETE FROM " + handle.table));
  ++generation;
  if (code != kVOKOk) journal.resize(journaled);
  return code;
}

VOKCode Session::Impl::Move(Handle& handle, VOKCode selector, VOKWord a2, VOKWord a6) {
  VOKCode code = Start(handle);
  if (code != kVOKOk) return code;
  size_t position = handle.position;
  bool there = false;
  switch (selector) {
    case kVOKDbMoveFirst:
      code = Reach(handle, 0, &there);
      if (code != kVOKOk) return code;
      if (!there) return kVOKHostNotFound;
      position = 0;
      break;
    case kVOKDbMoveNext:
      if (!handle.has_current) return kVOKEndOfSelection;
      code = Reach(handle, position + 1, &there);
      if (code != kVOKOk) return code;
      if (!there) return kVOKEndOfSelection;
      ++position;
      break;
    case kVOKDbMovePrevious:
      if (!handle.has_current || position == 0) return kVOKBeginningOfSelection;
      code = Reach(handle, position - 1, &there);
      if (code != kVOKOk) return code;
      if (!there) return kVOKBeginningOfSelection;
      --position;
      break;
    case kVOKDbMoveForward: {
      if (a6 == 0) return kVOKHostBadArgument;
      uint64_t count = ReadU32(a6);
      if (!handle.has_current) return kVOKEndOfSelection;
      code = Reach(handle, position + static_cast<size_t>(count), &there);
      if (code != kVOKOk) return code;
      if (!there) return kVOKEndOfSelection;
      position += static_cast<size_t>(count);
      break;
    }
    default: {
      if (a2 == 0 || a6 == 0) return kVOKHostBadArgument;
      uint32_t type = ReadU32(a6);
      if (type != kVOKValueUnsigned && type != kVOKValueSigned) return kVOKHostBadArgument;
      uint32_t id = ReadU32(a2);
      // The window first; then, in identifier order, the window at the
      // record's place; else the whole selection.
      auto found = std::find(handle.ids.begin(), handle.ids.end(), id);
      if (found == handle.ids.end() && !handle.complete && handle.by_id) {
        code = Seek(handle, id, &there);
        if (code != kVOKOk) return code;
        if (!there) return kVOKHostNotFound;
        found = handle.ids.begin();
      } else if (found == handle.ids.end()) {
        code = Complete(handle);
        if (code != kVOKOk) return code;
        found = std::find(handle.ids.begin(), handle.ids.end(), id);
        if (found == handle.ids.end()) return kVOKHostNotFound;
      }
      position = handle.window + static_cast<size_t>(found - handle.ids.begin());
      break;
    }
  }
  handle.position = position;
  handle.has_current = true;
  handle.ResetRecord();
  return kVOKOk;
}

VOKCode Session::Impl::Export(Handle& handle, VOKWord path_text, VOKWord path_count,
                              VOKWord list_text, VOKWord list_count, VOKWord count_cell) {
  std::string path, list;
  if (count_cell == 0 || !TextIn(path_text, path_count, &path) ||
      !TextIn(list_text, list_count, &list)) {
    return kVOKHostBadArgument;
  }
  WriteU32(count_cell, 0);
  std::filesystem::path file;
  if (!ResolveInside(engine->options.files_folder, path, &file)) return kVOKHostPathRefused;
  std::vector<const Field*> columns;
  std::vector<std::string> header;
  if (list.empty()) return kVOKHostBadArgument;
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    std::string name = list.substr(start, comma == std::string::npos ? comma : comma - start);
    const Field* field = SameName(name, VOK_ID_FIELD_NAME) ? &Identifier() : handle.FindField(name);
    if (field == nullptr) return kVOKHostNotFound;
    columns.push_back(field);
    header.push_back(field->name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  VOKCode code = Start(handle);
  if (code == kVOKOk) code = Complete(handle);
  if (code != kVOKOk) return code;
  std::string data;
  AppendCsvRecord(header, &data);
  uint32_t written = 0;
  std::vector<std::string> cells(columns.size());
  for (uint32_t id : handle.ids) {
    code = ReadRow(handle, id);
    if (code != kVOKOk) return code;
    if (!handle.row_found) continue;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Field& field = *columns[i];
      cells[i] =
          field.is_identifier() ? std::to_string(id) : StoredText(field, handle.Value(field));
    }
    AppendCsvRecord(cells, &data);
    ++written;
  }
  if (!ReplaceFile(file, EncodeCsvFile(std::move(data), engine->options.csv_encoding))) {
    return kVOKHostIoError;
  }
  WriteU32(count_cell, written);
  return kVOKEndOfSelection;
}

VOKCode Session::Impl::Import(Handle& handle, VOKWord path_text, VOKWord path_count,
                              VOKWord count_cell) {
  std::string path;
  if (count_cell == 0 || !TextIn(path_text, path_count, &path)) return kVOKHostBadArgument;
  WriteU32(count_cell, 0);
  std::filesystem::path file;
  if (!ResolveInside(engine->options.files_folder, path, &file)) return kVOKHostPathRefused;
  std::string data;
  if (!ReadWholeFile(file, kMaxImportBytes, &data)) return kVOKHostIoError;
  auto refuse = [&](size_t line, const std::string& why, VOKCode code) -> VOKCode {
    AddReport("The records could not be imported.", "Line " + std::to_string(line) +
                                                        " of the file: " + HtmlEscape(why) +
                                                        ". No record was added.");
    return code;
  };
  CsvEncoding encoding = CsvEncoding::kLatin1;
  if (!DetectCsvEncoding(&data, &encoding)) {
    return refuse(1, "the file starts as UTF-8 but is not valid UTF-8", kVOKHostBadArgument);
  }
  std::vector<std::vector<std::string>> records;
  CsvError csv_error;
  if (!ParseCsv(data, &records, &csv_error)) {
    return refuse(csv_error.line, csv_error.message, kVOKHostBadArgument);
  }
  if (records.empty()) return refuse(1, "the file has no header", kVOKHostBadArgument);
  if (encoding == CsvEncoding::kUtf8) {
    std::string latin1;
    char32_t refused = 0;
    for (size_t line = 0; line < records.size(); ++line) {
      for (size_t i = 0; i < records[line].size(); ++i) {
        std::string& cell = records[line][i];
        if (!Utf8FieldToLatin1(cell, &latin1, &refused)) {
          char code[16];
          std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(refused));
          std::string where = line == 0 ? "the name of field " + std::to_string(i + 1)
                                        : "the value of " + records[0][i];
          return refuse(line + 1,
                        where + " holds the character " + code + ", which Latin-1 cannot hold",
                        kVOKHostBadArgument);
        }
        cell.swap(latin1);
      }
    }
  }
  std::vector<const Field*> columns;
  for (const std::string& name : records.front()) {
    const Field* field = nullptr;
    if (!SameName(name, VOK_ID_FIELD_NAME)) {
      field = handle.FindField(name);
      if (field == nullptr) return refuse(1, "no field is named " + name, kVOKHostNotFound);
      for (const Field* seen : columns) {
        if (seen == field)
          return refuse(1, "the field " + name + " is named twice", kVOKHostBadArgument);
      }
    }
    columns.push_back(field);
  }
  std::string names = "vok_id", marks = "?";
  for (const Field* field : columns) {
    if (field == nullptr) continue;
    names += ", ";
    names += ColumnName(field->position);
    marks += ", ?";
  }
  std::string insert = "INSERT INTO " + handle.table + "(" + names + ") VALUES(" + marks + ")";
  // Every value is checked before anything is written.
  std::vector<std::vector<SqlValue>> rows(records.size() - 1);
  for (size_t line = 1; line < records.size(); ++line) {
    std::vector<SqlValue>& values = rows[line - 1];
    const std::vector<std::string>& record = records[line];
    for (size_t i = 0; i < columns.size(); ++i) {
      const Field* field = columns[i];
      if (field == nullptr) continue;
      // An empty cell of a number field holds the value a new record has.
      SqlValue value = DefaultValue(*field);
      VOKCode parsed = kVOKOk;
      if (!record[i].empty() || field->is_text()) parsed = ParseText(*field, record[i], &value);
      if (parsed != kVOKOk) {
        return refuse(line + 1, "the value of " + field->name + " does not fit the field", parsed);
      }
      values.push_back(std::move(value));
    }
  }
  records.clear();
  // One record per line, from `next` on, with its journal entries unless
  // they were written ahead.
  auto insert_rows = [&](int64_t next, bool journal_lines) -> VOKCode {
    std::vector<SqlValue> params;
    for (size_t row = 0; row < rows.size(); ++row, ++next) {
      if (next > kMaxRecordId) return kVOKHostStorageError;
      params.assign(1, next);
      params.insert(params.end(), rows[row].begin(), rows[row].end());
      VOKCode step = Check(connection->Run(insert, params));
      if (step == kVOKNotUnique) return refuse(row + 2, "a unique field would repeat", step);
      if (step != kVOKOk) return step;
      size_t param = 1;
      for (const Field* field : columns) {
        if (field != nullptr && journal_lines)
          Journal(handle, next, *field, nullptr, &params[param++]);
      }
    }
    return kVOKOk;
  };
  // A long import on a store with snapshots stages its lines and writes its
  // journal entries ahead (pending, unseen) in batches, each a short write
  // of its own that displays' writes go on between; then it copies the
  // lines and publishes the entries in one step: the import stays
  // all-or-nothing and holds the writer only for the copy.
  std::optional<PendingImport> staged;
  if (mode == Mode::kBuffered && pending.empty() && rows.size() > kImportBatch &&
      names != "vok_id") {
    // Selections are fixed from the snapshot they were begun on.
    VOKCode code = Freeze(handle.db_id, nullptr);
    if (code != kVOKOk) return code;
    // Nothing is read from the snapshot after this (the import goes on on
    // the writer): ending it now lets the store checkpoint its log while the
    // lines are staged. Held throughout, it would keep the log from being
    // copied back, and the import's commit would then copy all of it.
    borrowed->Rollback();
    code = StageImport(handle, columns, rows, &staged.emplace());
    if (code != kVOKOk) {
      should_retry = true;  // the snapshot is gone: the request runs again, locked
      return code;
    }
  }
  uint32_t added = 0;
  VOKCode code = staged ? EscalateToImport() : Escalate();
  if (code == kVOKOk && !staged) code = Freeze(handle.db_id, nullptr);
  if (code != kVOKOk) return code;
  if (staged && !SameFields(handle)) {
    should_retry = true;  // the fields changed while the lines were staged
    return kVOKHostBusy;
  }
  Touched();
  code = Step([&]() -> VOKCode {
    int64_t next = 0;
    VOKCode step = kVOKOk;
    if (!staged) {
      step = NextIds(handle, &next);
      if (step == kVOKOk) step = insert_rows(next, true);
      if (step != kVOKOk) return step;
      next += static_cast<int64_t>(rows.size());
      added = static_cast<uint32_t>(rows.size());
      SqlValue counter[] = {next, handle.db_id};
      return Check(
          connection->Run("UPDATE vok_databases SET next_id = ? WHERE db_id = ?", counter));
    }
    // Deleting its row publishes the entries written ahead; its identifiers
    // were reserved when staging began.
    SqlValue id[] = {staged->id};
    step = Check(connection->Run(
        "DELETE FROM vok_pending_imports WHERE import_id = ? AND touched_ms >= 0", id));
    if (step == kVOKOk && connection->Changes() != 1) {
      should_retry = true;  // ended meanwhile as if its process had died
      return kVOKHostBusy;
    }
    SqlValue first[] = {staged->first_record - 1};
    std::string values = names.substr(names.find(',') + 2);
    if (step == kVOKOk) {
      step = Check(connection->Run("INSERT INTO " + handle.table + "(" + names +
                                       ") SELECT ? + rowid, " + values + " FROM " +
                                       staged->staging + " ORDER BY rowid",
                                   first));
    }
    // The statement undid itself; line by line finds the line to name.
    if (step == kVOKNotUnique) step = insert_rows(staged->first_record, false);
    if (step == kVOKOk) added = static_cast<uint32_t>(rows.size());
    return step;
  });
  ++generation;
  if (code != kVOKOk) return code;
  WriteU32(count_cell, added);
  return kVOKOk;
}

// Reserves the record identifiers and the journal's sequence numbers of an
// import of `rows` and records it pending (*staged), then writes the lines
// (their values in the order of `columns`) into a new staging table and, if
// the handle is journaled, their entries into the journal, a batch at a time
// through the writer. All entries carry the time staging began.
VOKCode Session::Impl::StageImport(const Handle& handle, const std::vector<const Field*>& columns,
                                   const std::vector<std::vector<SqlValue>>& rows,
                                   PendingImport* staged) {
  static std::atomic<uint64_t> serial{std::random_device{}()};
  char name[40];
  std::snprintf(name, sizeof name, "vok_staging_%016llx",
                static_cast<unsigned long long>(serial.fetch_add(1)));
  std::vector<const Field*> fields;
  std::string list, marks;
  for (const Field* field : columns) {
    if (field == nullptr) continue;
    list += list.empty() ? "" : ", ";
    list += ColumnName(field->position);
    marks += marks.empty() ? "?" : ", ?";
    fields.push_back(field);
  }
  const int64_t lines = static_cast<int64_t>(rows.size());
  const int64_t per_line = handle.journaled ? static_cast<int64_t>(fields.size()) : 0;
  const int64_t began = engine->NowMs();
  PendingImport import;
  import.staging = name;
  import.db_id = handle.db_id;
  import.records = lines;
  // The entries of lines [begin, end), in sequence order.
  std::vector<JournalEntry> entries;
  auto make_entries = [&](size_t begin, size_t end) {
    entries.clear();
    for (size_t line = begin; line < end && per_line > 0; ++line) {
      for (size_t i = 0; i < fields.size(); ++i) {
        JournalEntry& entry = entries.emplace_back();
        entry.time_ms = began;
        entry.database = handle.name;
        entry.record = import.first_record + static_cast<int64_t>(line);
        entry.field = fields[i]->name;
        entry.new_value = StoredText(*fields[i], rows[line][i]);
        entry.request = request;
      }
    }
  };
  SqlStatus status = store->Write([&](SqlConnection& writer) {
    SqlValue db[] = {handle.db_id};
    SqlStatus made =
        writer.Run("SELECT next_id FROM vok_databases WHERE db_id = ?", db, [&](const SqlRow& row) {
          import.first_record = row.Int(0);
          return false;
        });
    if (made != SqlStatus::kOk) return made;
    if (import.first_record < 1 || import.first_record - 1 + lines > kMaxRecordId)
      return SqlStatus::kError;
    SqlValue reserved[] = {import.first_record + lines, handle.db_id};
    made = writer.Run("UPDATE vok_databases SET next_id = ? WHERE db_id = ?", reserved);
    if (made == SqlStatus::kOk)
      made = writer.Run("CREATE TABLE " + import.staging + "(" + list + ")");
    if (made == SqlStatus::kOk) made = AddPendingImport(writer, lines * per_line, began, &import);
    if (made != SqlStatus::kOk || per_line == 0) return made;
    // The last entry first, so that entries appended meanwhile follow the
    // reserved range.
    make_entries(rows.size() - 1, rows.size());
    std::vector<JournalEntry> last(1, entries.back());
    return AppendJournal(writer, last, import.last_sequence);
  });
  if (status != SqlStatus::kOk) return Check(status);
  imports.push_back(import);
  std::string insert_line =
      "INSERT INTO " + import.staging + "(" + list + ") VALUES(" + marks + ")";
  const size_t batch = std::clamp<size_t>(kImportBatchRows / (1 + per_line), 1, kImportBatch);
  for (size_t begin = 0; status == SqlStatus::kOk && begin < rows.size(); begin += batch) {
    size_t end = std::min(rows.size(), begin + batch);
    make_entries(begin, end);
    if (end == rows.size() && per_line > 0) entries.pop_back();  // written first
    status = store->Write([&](SqlConnection& writer) {
      bool alive = false;
      SqlStatus written = TouchPendingImport(writer, import.id, engine->NowMs(), &alive);
      if (written == SqlStatus::kOk && !alive) return SqlStatus::kBusy;  // ended as if dead
      for (size_t row = begin; written == SqlStatus::kOk && row < end; ++row)
        written = writer.Run(insert_line, rows[row]);
      if (written != SqlStatus::kOk || per_line == 0) return written;
      return AppendJournal(writer, entries,
                           import.first_sequence + static_cast<int64_t>(begin) * per_line);
    });
    if (status == SqlStatus::kOk && engine->options.import_batch_written)
      engine->options.import_batch_written();
  }
  if (status != SqlStatus::kOk) return Check(status);
  *staged = import;
  return kVOKOk;
}

// True iff the handle's fields are still those of the store, read on the
// session's connection.
bool Session::Impl::SameFields(const Handle& handle) {
  SqlValue params[] = {handle.db_id};
  size_t seen = 0;
  bool same = true;
  SqlStatus status = connection->Run(
      "SELECT position, name, type_word FROM vok_fields WHERE db_id = ? ORDER BY position", params,
      [&](const SqlRow& row) {
        SqlValue name = row.Get(1);
        const auto* text = std::get_if<std::string>(&name);
        same = seen < handle.fields.size() && text != nullptr &&
               handle.fields[seen].position == static_cast<int>(row.Int(0)) &&
               handle.fields[seen].name == *text &&
               handle.fields[seen].type_word == static_cast<uint32_t>(row.Int(2));
        ++seen;
        return same;
      });
  return status == SqlStatus::kOk && same && seen == handle.fields.size();
}

}  // namespace vokhost::db
