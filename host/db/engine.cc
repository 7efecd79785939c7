// The engine's front: the Engine and Session members the host calls, over
// the rooms that do the work. An engine owns its parts (engine_parts.h):
// the store registry, the catalog cache, the rerun hints and the upkeep;
// a session (session.h) uses them through EngineParts only.
#include "db/engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <utility>

#include "db/catalog.h"
#include "db/dialect.h"
#include "db/own_statements.h"
#include "db/session.h"
#include "db/upkeep.h"
#include "util/mutex.h"

namespace vokhost::db {

int64_t EngineNowMs(const EngineOptions& options) {
  // An unset std::function tests false, so without a clock in the options the system clock
  // answers.
  if (options.clock_ms) return options.clock_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The engine-wide switch decides first, then the skip list. Names are compared byte for byte: with
// journal_skip holding "Ads", the database "Ads" is not journaled, while "ads" reaches the end of
// the list and is.
bool EngineParts::Journaled(std::string_view database) const {
  if (!options.journal) return false;
  return std::find(options.journal_skip.begin(), options.journal_skip.end(), database) ==
         options.journal_skip.end();
}

// ---- Engine ----

// Declared in the order they are built; the upkeep, last, stops first.
struct Engine::Impl {
  // Each initializer uses the member `options`, not the argument, so nothing here depends on the
  // caller's options once Open has returned. The catalog's clock captures `this` and `parts` binds
  // references to sibling members, so an Impl must stay at one address; the engine holds it by
  // unique_ptr for that.
  explicit Impl(const EngineOptions& engine_options)
      : options(engine_options),
        stores(options),
        catalog([this] { return EngineNowMs(options); }),
        parts{options, stores, catalog, hints},
        upkeep(parts) {}

  // Must stay the first member: the stores are built from it and `parts` keeps a reference to it.
  const EngineOptions options;
  StoreRegistry stores;
  CatalogCache catalog;
  RerunHints hints;
  // Holds references only, so it must come after the four members it names and is valid just as
  // long as this Impl.
  const EngineParts parts;
  Upkeep upkeep;
};

Engine::Engine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
Engine::~Engine() = default;

std::unique_ptr<Engine> Engine::Open(const EngineOptions& options, std::string* error) {
  auto impl = std::make_unique<Impl>(options);
  // On failure the Impl is destroyed again before its upkeep was started.
  if (!impl->stores.Open(error)) return nullptr;
  // Started only once the stores are open, since its thread works on them.
  if (options.upkeep) impl->upkeep.Start();
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<Engine>(new Engine(std::move(impl)));
}

std::vector<Engine::Outage> Engine::UnreachableSources() {
  std::vector<Outage> down;
  for (const SourceHealth::Outage& outage : impl_->stores.health().ProbeDown()) {
    // The cast cuts off whatever is finer than a millisecond.
    down.push_back({outage.source, outage.reason,
                    std::chrono::duration_cast<std::chrono::milliseconds>(outage.lasted)});
  }
  return down;
}

// Stops at the first store that fails, so *error names the embedded store even when both are down.
// `error` is written unchecked and must not be null.
bool Engine::CheckStores(std::string* error) {
  // The check that refuses every write first: a store whose files went away.
  Store& embedded = impl_->stores.embedded();
  // Both tests are needed: on POSIX systems an open file stays readable after it was renamed or
  // unlinked, so an answered read alone does not prove that the file is still in its place.
  if (!embedded.Intact(impl_->options.log) || !Answers(embedded)) {
    *error = "the embedded store does not answer";
    return false;
  }
  Store& preferences = impl_->stores.preferences();
  if (!preferences.Intact(impl_->options.log) || !Answers(preferences)) {
    *error = "the preferences' data source does not answer";
    return false;
  }
  return true;
}

std::optional<std::string> Engine::GetPreference(std::string_view region, std::string_view key) {
  return ReadPreference(impl_->stores.preferences(), impl_->options.log, region, key);
}

bool Engine::SavePreference(std::string_view region, std::string_view key, std::string_view value) {
  return WritePreference(impl_->stores.preferences(), impl_->options.log, region, key, value);
}

bool Engine::RemovePreference(std::string_view region, std::string_view key) {
  return DeletePreference(impl_->stores.preferences(), impl_->options.log, region, key);
}

// Two answers come back: true with *claimed false means that the store worked but the present
// value stands. With replace_below "0010", a stored "0005" gives way and a stored "0010" stays.
// The fixed width matters, because as text "9" sorts after "10".
bool Engine::ClaimPreference(std::string_view region, std::string_view key, std::string_view value,
                             std::string_view replace_below, bool* claimed) {
  return ClaimPreferenceRow(impl_->stores.preferences(), impl_->options.log, region, key, value,
                            replace_below, claimed);
}

bool Engine::RemovePreferencesBefore(std::string_view region_like, std::string_view value) {
  return DeletePreferencesBefore(impl_->stores.preferences(), impl_->options.log, region_like,
                                 value);
}

bool Engine::RemoveRegion(std::string_view region) {
  return DeleteRegion(impl_->stores.preferences(), impl_->options.log, region);
}

bool Engine::CountPreferences(std::string_view region, std::string_view after, int64_t* count,
                              std::string* latest) {
  return CountPreferenceValues(impl_->stores.preferences(), impl_->options.log, region, after,
                               count, latest);
}

std::unique_ptr<Session> Engine::NewSession(RequestInfo request, std::string_view kind,
                                            int attempt) {
  // The session works through a reference to the engine's parts, which is why it must be destroyed
  // before the engine.
  return std::unique_ptr<Session>(new Session(
      std::make_unique<Session::Impl>(impl_->parts, std::move(request), kind, attempt)));
}

bool Engine::MostlyRunsAgain(std::string_view kind) {
  // An empty kind stands for no kind, so it is answered without asking the hints.
  return !kind.empty() && impl_->hints.MostlyRunsAgain(std::string(kind));
}

// The upkeep object exists even when options.upkeep kept its thread from starting, so this can be
// called either way.
void Engine::PruneJournal() { impl_->upkeep.Prune(); }

bool Engine::ReadJournal(std::string_view source, const JournalFilter& filter,
                         const std::function<bool(const JournalEntry&)>& on_entry,
                         std::string* error) {
  // A source that cannot be had leaves its own reason in *error; the general text below is only
  // for a read that failed.
  Store* store = impl_->stores.ForReading(source, error);
  if (store == nullptr) return false;
  bool ok = ReadOwn(*store, [&](SqlConnection& connection) {
    // The db:: is needed: inside this member the plain name finds Engine::ReadJournal and hides
    // the free function.
    return db::ReadJournal(connection, filter, on_entry) == SqlStatus::kOk;
  });
  if (!ok && error) *error = "cannot read the journal";
  return ok;
}

namespace {

// Calls on_record(id, texts) for every record of the database named
// `database`, with the text forms of the fields named `names`.
bool ReadTexts(SqlConnection& connection, std::string_view database,
               const std::vector<std::string>& names,
               const std::function<void(int64_t, const std::vector<std::string>&)>& on_record) {
  int64_t db_id = 0;
  std::vector<Field> fields;
  if (FindDatabase(connection, std::string(database), &db_id, &fields) != SqlStatus::kOk) {
    return false;
  }
  if (db_id == 0) return true;  // no such database yet: no records
  // One entry per requested name, in the caller's order, null where the database has no such
  // field. The pointers lead into `fields`, which must not change while they are used.
  std::vector<const Field*> wanted;
  std::string columns;
  for (const std::string& want : names) {
    const Field* found = nullptr;
    for (const Field& field : fields) {
      if (SameName(field.name, want)) found = &field;
    }
    wanted.push_back(found);
    // Only fields that exist are selected: for the names Group, X and Active with X missing, the
    // list holds two columns.
    if (found) columns += (columns.empty() ? "" : ", ") + ColumnName(found->position);
  }
  // Reused for every row, so on_record must copy the texts it wants to keep.
  std::vector<std::string> texts(names.size());
  RowsQuery every =
      connection.dialect().SelectRows(columns, " FROM " + TableName(db_id) + " ORDER BY vok_id");
  return connection.ReadRows(ReadKind::kUnlocked, every, {}, [&](const SqlRow& row) {
    // Column 0 is the record's id, so the fields start at 1.
    int column = 1;
    for (size_t i = 0; i < wanted.size(); ++i) {
      // The column advances only for a field that was found. In the example above texts[0] takes
      // column 1, texts[1] is "" and texts[2] takes column 2.
      texts[i] = wanted[i] ? StoredText(*wanted[i], row.Get(column++)) : "";
    }
    on_record(row.Int(0), texts);
    return true;
  }) == SqlStatus::kOk;
}

// Runs `start` with a completion and waits until that has been called.
void Await(const std::function<void(std::function<void()>)>& start) {
  // These three live on this stack frame and the completion refers to them, so `start` must see to
  // it that the completion is called exactly once; without a call this waits for ever.
  Mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;  // guarded by mutex
  // Called without the mutex held, because the completion may run on this same thread before
  // `start` returns; the loop below then finds `ended` set and does not wait.
  start([&] {
    MutexLock lock(&mutex);
    ended = true;
    // Notified under the lock, so that the waiter cannot return and destroy the condition variable
    // while it is still being used.
    ended_cv.notify_one();
  });
  // The loop tests the flag again after each wake-up, since a condition variable may wake without
  // a notification.
  MutexLock lock(&mutex);
  while (!ended) mutex.Wait(&ended_cv);
}

}  // namespace

bool Engine::ReadRecords(
    std::string_view source, std::string_view database, const std::vector<std::string>& names,
    const std::function<void(int64_t, const std::vector<std::string>&)>& on_record,
    std::string* error) {
  Store* store = impl_->stores.ForReading(source, error);
  if (store == nullptr) return false;
  bool ok = ReadOwn(*store, [&](SqlConnection& connection) {
    return ReadTexts(connection, database, names, on_record);
  });
  if (!ok && error) *error = "cannot read the records of " + std::string(database);
  return ok;
}

// ---- Session ----

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

VOKCode Session::Call(VOKWord selector, VOKWord a1, VOKWord a2, VOKWord a3, VOKWord a4, VOKWord a5,
                      VOKWord a6) {
  try {
    return impl_->Dispatch(selector, a1, a2, a3, a4, a5, a6);
  } catch (...) {
    // Whatever was thrown ends here and becomes a code, so no exception passes into the module
    // that made the call.
    return kVOKHostStorageError;
  }
}

void Session::Commit() {
  Await([this](std::function<void()> done) { impl_->Commit(std::move(done)); });
}
void Session::CommitThen(std::function<void()> done) { impl_->Commit(std::move(done)); }
void Session::Rollback() { impl_->Rollback(); }
void Session::NotCounted(const std::string& reason) {
  // Capturing `reason` by reference is sound because Await does not return before the completion
  // was called.
  Await([&](std::function<void()> done) { impl_->NotCounted(reason, std::move(done)); });
}
void Session::NotCountedThen(const std::string& reason, std::function<void()> done) {
  impl_->NotCounted(reason, std::move(done));
}
// This and the next two read the outcome as it stands and wait for nothing; after CommitThen they
// mean something only once `done` was called.
bool Session::CommitFailed() const { return impl_->commit_failed; }
bool Session::ShouldRetry() const { return impl_->should_retry; }
bool Session::Unreachable() const { return impl_->unreachable; }
// Fills *source and *connections only when it returns kRowLocking; for the other two answers they
// keep what the caller put there.
Session::Reached Session::StoreReached(std::string* source, size_t* connections) const {
  const Store* store = impl_->reached;
  if (store == nullptr) return Reached::kNone;
  if (store->serialised()) return Reached::kSerialised;
  *source = impl_->source_name;
  *connections = store->max_connections();
  return Reached::kRowLocking;
}
// The exchange leaves an empty list behind, so a report is handed out once.
std::vector<Report> Session::TakeReports() { return std::exchange(impl_->reports, {}); }

}  // namespace vokhost::db
