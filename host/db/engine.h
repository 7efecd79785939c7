// The host's record database engine: the embedded store and configured data
// sources behind the module's database callback, plus the host's own
// per-region preferences.
#ifndef VOKHOST_DB_ENGINE_H_
#define VOKHOST_DB_ENGINE_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/csv.h"
#include "db/journal.h"
#include "util/report.h"
#include "util/store_settings.h"
#include "vok_interface.h"

namespace vokhost::db {

struct EngineOptions {
  // The embedded store, e.g. "<state>/vokhost.db"; ":memory:" keeps it in
  // memory for the life of the Engine, shared by all its sessions.
  std::string database_file;
  // Export and import paths must resolve inside this folder.
  std::filesystem::path files_folder;
  std::vector<DataSource> data_sources;
  // The data source (by name) that keeps the region preferences, so that
  // hosts sharing it share them; empty: the embedded store. Its login is
  // the one in its connection string.
  std::string preferences_source;
  int busy_timeout_ms = 5000;
  // The change journal: on for every store unless switched off, except for
  // the module databases named in `journal_skip`; entries older than
  // `journal_keep_days` are pruned in the background (0: kept for ever).
  bool journal = true;
  std::vector<std::string> journal_skip;
  int journal_keep_days = 400;
  // A thread of the engine prunes the journal and ends the imports that a
  // process which died left pending; a reader of the store turns it off.
  bool upkeep = true;
  // Called after each batch a long import stages on the embedded store; for
  // tests that stop a process there.
  std::function<void()> import_batch_written;
  // Milliseconds since 1970-01-01 UTC; null: the system clock. Tests set it.
  std::function<int64_t()> clock_ms;
  // The encoding of export files; imports take either (see DetectCsvEncoding).
  CsvEncoding csv_encoding = CsvEncoding::kLatin1;
  // Where the engine reports what the host log must hear (a store whose file
  // went away); null: nowhere. Called from any thread.
  std::function<void(const std::string&)> log;
};

using DataSource = ::vokhost::DataSource;
using Report = ::vokhost::Report;

class Session;

// One per host process. Thread-safe: any thread may call any member at any
// time.
// The first attempt of a request on the embedded store that holds the write
// lock throughout (Engine::NewSession): a conflict found by a first attempt
// most often does not recur, so the second reads a snapshot too, unless
// its kind mostly runs again (Engine::MostlyRunsAgain).
inline constexpr int kFirstLockedAttempt = 2;

class Engine {
 public:
  // Returns the engine, or null with a reason in *error (which never holds a
  // password).
  static std::unique_ptr<Engine> Open(const EngineOptions& options, std::string* error);
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Host-owned region preferences, kept in the embedded store or the
  // preferences data source.
  std::optional<std::string> GetPreference(std::string_view region, std::string_view key);
  bool SavePreference(std::string_view region, std::string_view key, std::string_view value);
  bool RemovePreference(std::string_view region, std::string_view key);
  // Host state kept with the preferences, so that hosts sharing the
  // preferences' store share it too. Values of one region are compared as
  // texts (hosts write them as fixed-width numbers).
  //
  // Saves value under (region, key) when the key is absent or its value
  // sorts before replace_below, in one statement: true with *claimed telling
  // whether this call saved it; false when the store failed. Of hosts
  // claiming one key at once, exactly one succeeds.
  bool ClaimPreference(std::string_view region, std::string_view key, std::string_view value,
                       std::string_view replace_below, bool* claimed);
  // Removes the keys of the regions matching the LIKE pattern region_like
  // whose values sort before `value`; true iff the store did so.
  bool RemovePreferencesBefore(std::string_view region_like, std::string_view value);
  // Removes every key of region; true iff the store did so.
  bool RemoveRegion(std::string_view region);
  // True with the number of region's keys whose values sort after `after`
  // in *count, and the greatest of those values (or "") in *latest; false
  // when the store failed.
  bool CountPreferences(std::string_view region, std::string_view after, int64_t* count,
                        std::string* latest);

  // True iff the embedded store and the preferences' store still have their
  // files (the check that refuses writes) and answer a read, for a health
  // check; otherwise false with a reason in *error.
  bool CheckStores(std::string* error);
  // The configured data sources that are unreachable now (a connection to
  // them failed and none has succeeded since), after one more try of each
  // that is due; a source's requests fail at once meanwhile.
  struct Outage {
    std::string source;
    std::string reason;
    std::chrono::milliseconds lasted;
  };
  std::vector<Outage> UnreachableSources();

  // One per attempt of a module request (VTag / VAct); `request` is what its
  // journal entries say about it. Every session must be destroyed before the
  // engine. On the embedded store an attempt before kFirstLockedAttempt
  // reads from a snapshot without the store's write lock and may be asked to
  // run again (Session::ShouldRetry) when a record it changes was changed
  // meanwhile; later attempts hold the lock throughout. On a store that locks
  // rows only the first attempt (attempt 0) does. `kind` names the request (a
  // tag of a page, an action), so that kinds whose first attempts mostly run
  // again start with the lock; empty for none.
  std::unique_ptr<Session> NewSession(RequestInfo request = {}, std::string_view kind = {},
                                      int attempt = 0);
  // True iff most recent first attempts of `kind` ran again, so that a
  // request of that kind will likely take the write lock at once (and may
  // wait for it).
  bool MostlyRunsAgain(std::string_view kind);

  // Reads the journal of the embedded store (`source` empty) or of a
  // configured data source (with the login its target holds). Returns false
  // with a reason in *error.
  bool ReadJournal(std::string_view source, const JournalFilter& filter,
                   const std::function<bool(const JournalEntry&)>& on_entry, std::string* error);
  // Calls on_record(id, texts) for every record of a module database, with
  // the text forms of the named fields ("" for a field it does not have).
  bool ReadRecords(std::string_view source, std::string_view database,
                   const std::vector<std::string>& fields,
                   const std::function<void(int64_t, const std::vector<std::string>&)>& on_record,
                   std::string* error);
  // Deletes the journal entries older than the configured time from every
  // store opened so far, and ends the imports that processes which died left
  // pending there; the engine also does this in the background, hourly.
  void PruneJournal();

  struct Impl;

 private:
  explicit Engine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The database conversation of one module request. Its changes are
// all-or-nothing: closing the connection (VTrm) does not commit; the host
// calls Commit() after the module returned from a request that succeeded,
// and Rollback() (or destroys the session) otherwise, so a failed or
// throwing request leaves the store as it was. Within one request the module
// may close and reopen its connection to the same store, which continues
// the same transaction; a second store in one request is refused. Used by
// one thread at a time.
class Session {
 public:
  virtual ~Session();  // rolls back and closes anything still open
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The module's database callback: selector and a1..a6 exactly as the
  // module passes them.
  VOKCode Call(VOKWord selector, VOKWord a1, VOKWord a2, VOKWord a3, VOKWord a4, VOKWord a5,
               VOKWord a6);
  // Called after the module returned from a request that succeeded: commits
  // what the request changed on the connection it opened and closed; a
  // connection it left open is rolled back. A commit that fails leaves the
  // store as it was and sets CommitFailed() (and ShouldRetry() when the
  // store was busy).
  void Commit();
  // Commit() without waiting for the changes to become durable: calls
  // `done` once they are, or once the commit failed (CommitFailed() and
  // ShouldRetry() tell which), either before returning or later from the
  // store's committer thread, which `done` must not hold up or make wait
  // for a store. Until then nothing else may use the session, which must
  // stay alive.
  void CommitThen(std::function<void()> done);
  // Rolls back everything the request changed: for a request that failed,
  // and for one whose changes the host does not keep.
  void Rollback();
  // Rolls back like Rollback() a request that succeeded but that the host
  // does not count, and keeps in the journal, in a transaction of its own,
  // what it would have changed, marked with `reason`.
  void NotCounted(const std::string& reason);
  // NotCounted() without waiting for the journal's note to become durable:
  // calls `done` as CommitThen does.
  void NotCountedThen(const std::string& reason, std::function<void()> done);
  // True iff Commit() failed: the host must treat the tag as failed.
  bool CommitFailed() const;
  // True iff the store found a conflict that needs the whole tag call run
  // again (output discarded); the host retries at most three times on a
  // fresh Session.
  bool ShouldRetry() const;
  // True iff the request failed because its data source could not be
  // reached (it is down, or the connection was lost): the host answers it
  // as unavailable for now, without a log line of its own.
  bool Unreachable() const;
  // The store the request's connection reached: none (nothing opened, or
  // the store could not be opened), one that serialises its writers (the
  // embedded store, a SQLite source), or a data source whose store locks
  // rows, where a request waits on its thread for the rows others hold:
  // then its name is in *source and the connections it lends at once (0:
  // no bound) in *connections.
  enum class Reached { kNone, kSerialised, kRowLocking };
  Reached StoreReached(std::string* source, size_t* connections) const;
  // Error reports the engine wants shown (for example where a criteria text
  // went wrong), in order; the list is empty afterwards.
  std::vector<Report> TakeReports();

  struct Impl;

 private:
  friend class Engine;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_ENGINE_H_
