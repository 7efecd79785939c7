// The transaction of a session: how it begins on its store, how a buffered
// one escalates, its savepoints and journal entries, and how it ends
// (commit, not counted, roll-back).
//
// A session runs in one of three modes, chosen when the module opens its
// connection (Begin):
//
//                          OpenConnection
//      snapshots, not locked      |  snapshots, locked       no snapshots (in
//      (a first or second try)    |  (kFirstLockedAttempt,   memory), or a
//               .-----------------'   or a kind that mostly  data source
//               |                 |   runs again)            |
//               v                 v                          v
//         +----------+ Escalate +--------+              +--------+
//         | BUFFERED |--------->| LOCKED |              | DIRECT |
//         +----------+ (latest  +--------+              +--------+
//            |     |   snapshot)    |                        |
//  Escalate  |     | Commit:        | Commit: RELEASE        | Commit:
//  (stale):  |     | pending rows   | vok_tag, wait for      | COMMIT on
//  ShouldRetry     | to the         | the group commit       | its connection
//            |     | committer      |                        |
//            v     v                v                        v
//         +----------------------------------------------------------+
//         |  ENDED (Rollback, Close, NotCounted, or a failure: the    |
//         |  store as it was; ShouldRetry: the request runs again)    |
//         +----------------------------------------------------------+
//
//  - DIRECT: its own transaction on a borrowed connection, holding the
//    store's write lock throughout on a store without snapshots; on a data
//    source a first attempt reads a snapshot without locks, a rerun (or a
//    kind whose first attempts mostly ran again) locks what it reads.
//  - LOCKED: it holds the write lock from opening its connection to closing
//    it and works on the store's writer, in a savepoint (vok_tag) of the
//    writer's open transaction; it sees the changes of the sessions before
//    it in that transaction and waits, after giving up the lock, until the
//    transaction is durable (group commit).
//  - BUFFERED: it reads from a snapshot on a borrowed connection without
//    the lock and keeps its record updates pending (pending_rows.h),
//    visible to its own later reads. At the end they are written through
//    the writer only if the records still hold what the session read;
//    otherwise the request runs again. Anything else that writes (adding or
//    erasing records, fields or databases, imports, an update of a unique
//    field) or a search after an update escalates first: on to LOCKED if
//    the snapshot is still the latest, else the request runs again.
//
// Closing the connection (CloseConnection) ends nothing: the transaction
// waits, module_closed, for the host's Commit or Rollback, and a reopening
// of the same store goes on in it. A commit keeps only a transaction whose
// connection the module closed. A request's first attempt runs buffered
// unless the recent first attempts of its kind mostly ran again
// (RerunHints::StartLocked); so does its second unless they mostly ran
// again; from kFirstLockedAttempt on attempts run locked, so a request is
// asked to run again for a conflict at most twice.
#include "db/own_statements.h"
#include "db/session.h"
#include "db/transfer.h"

namespace vokhost::db {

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

// ---- Begin ----

VOKCode Session::Impl::Begin(Store* target) {
  store = target;
  reached = target;
  if (target->snapshots()) {
    bool locked =
        attempt >= kFirstLockedAttempt ||
        (attempt == 0 ? engine.hints.StartLocked(kind) : engine.hints.MostlyRunsAgain(kind));
    return locked ? BeginLocked(target) : BeginBuffered(target);
  }
  return BeginDirect(target);
}

VOKCode Session::Impl::BeginLocked(Store* target) {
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

VOKCode Session::Impl::BeginBuffered(Store* target) {
  std::string error;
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

VOKCode Session::Impl::BeginDirect(Store* target) {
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
  std::string error;
  borrowed = target->Borrow(&error);
  if (!borrowed) {
    unreachable = !source_name.empty() && engine.stores.health().Down(source_name);
    Release();
    return kVOKHostStorageError;
  }
  connection = borrowed.get();
  // On a store that locks rows a first attempt reads a snapshot without
  // locks and runs again if a row it writes changed meanwhile; a rerun (or
  // a kind whose first attempts mostly ran again) locks what it reads, so
  // that it finishes.
  locks_records = !lock && (attempt > 0 || engine.hints.StartLocked(kind));
  SqlStatus status = locks_records ? connection->BeginLocking() : connection->BeginWrite();
  if (status != SqlStatus::kOk) Release();
  return Check(status);
}

// ---- Escalation ----

// Leaves the snapshot for the writer, whose savepoint is begun.
void Session::Impl::SwitchToWriter(SqlConnection* writer) {
  borrowed->Rollback();
  store->Return(std::move(borrowed));
  connection = writer;
  mode = Mode::kLocked;
}

// Called before a write that a buffered session cannot keep until the
// end. If its snapshot is still the latest, it goes on locked on the
// writer, its pending updates written first; otherwise it asks for the
// request to run again, locked.
VOKCode Session::Impl::Escalate() {
  if (mode != Mode::kBuffered) return kVOKOk;
  if (!should_retry) {
    SqlStatus status;
    SqlConnection* writer = store->AcquireWriter(&status);
    bool latest = writer != nullptr && store->commits() == snapshot_commits &&
                  !store->Uncommitted() && writer->Run("SAVEPOINT vok_tag") == SqlStatus::kOk;
    if (latest) {
      SwitchToWriter(writer);
      for (const auto& [key, row] : pending) {
        DropCachedRow(key.first, key.second);
        VOKCode code = Check(WritePendingRow(*connection, key.second, row));
        if (code != kVOKOk) return code;
      }
      pending.clear();
      return kVOKOk;
    }
    if (writer != nullptr) store->ReleaseWriter(false);
    engine.hints.RecordFirstAttempt(kind, true);
  }
  should_retry = true;
  return kVOKHostBusy;
}

// An import's escalation after staging: what it writes depends only on
// the file and the handle's fields (checked again on the writer), so with
// nothing buffered it goes on locked even if others committed since its
// snapshot began - displays that counted meanwhile do not make it run
// again, locked throughout.
VOKCode Session::Impl::EscalateToImport() {
  if (mode != Mode::kBuffered || !pending.empty()) return Escalate();
  SqlStatus status;
  SqlConnection* writer = store->AcquireWriter(&status);
  if (writer == nullptr) return Check(status);
  if (writer->Run("SAVEPOINT vok_tag") != SqlStatus::kOk) {
    store->ReleaseWriter(false);
    return kVOKHostStorageError;
  }
  SwitchToWriter(writer);
  return kVOKOk;
}

// ---- Within the transaction ----

// Runs `work` inside a savepoint: everything it did is undone unless it
// returns 0.
VOKCode Session::Impl::InSavepoint(const std::function<VOKCode()>& work) {
  VOKCode code = Check(connection->Run("SAVEPOINT vok_step"));
  if (code != kVOKOk) return code;
  size_t journaled = journal.size();
  code = work();
  if (code != kVOKOk) {
    connection->RollbackTo("vok_step");
    journal.resize(journaled);
  }
  connection->Run("RELEASE vok_step");
  return code;
}

// Tell the store's row cache what a write on the writer is about to touch:
// record `id` of database `db_id`, or (for schema changes, imports and
// erasing every record) any record.
void Session::Impl::DropCachedRow(int64_t db_id, uint32_t id) {
  if (store->snapshots()) store->rows().Touch(db_id, id);
}
void Session::Impl::DropCachedRows() {
  if (store->snapshots()) store->rows().TouchAll();
}

// Notes that `field` of record `record` went from `before` to `after`
// (none: the record did not exist / no longer exists).
void Session::Impl::Journal(const Handle& handle, int64_t record, const Field& field,
                            const SqlValue* before, const SqlValue* after) {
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
void Session::Impl::JournalDeletion(const Handle& handle, int64_t record,
                                    const std::vector<SqlValue>& values) {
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
SqlStatus Session::Impl::WriteJournal(SqlConnection& target) {
  if (journal.empty()) return SqlStatus::kOk;
  int64_t now = engine.NowMs();
  for (JournalEntry& entry : journal) {
    entry.time_ms = now;
    entry.request = request;
  }
  SqlStatus status = AppendJournal(target, journal);
  journal.clear();
  return status;
}

// ---- The end ----

// Commits a closed connection's transaction; rolls back one left open;
// calls `done` once that has ended (Session::CommitThen). Both note how a
// first attempt on a store that locks rows went, for RerunHints.
void Session::Impl::Commit(std::function<void()> done) {
  bool first = FirstSnapshot();
  CommitTransaction([this, first, done = std::move(done)](SqlStatus status) {
    if (status != SqlStatus::kOk) {
      commit_failed = true;
      Check(status);
    }
    if (first) engine.hints.RecordFirstAttempt(kind, should_retry);
    done();
  });
}

void Session::Impl::Rollback() {
  bool first = FirstSnapshot();
  Close();
  if (first) engine.hints.RecordFirstAttempt(kind, should_retry);
}

// Ends the transaction as Commit does, passing `done` its outcome.
void Session::Impl::CommitTransaction(Store::Done done) {
  if (!connection || !module_closed || should_retry) {
    // Left open, or the attempt is to run again: nothing of it may be kept.
    bool discarded = connection && should_retry;
    Close();
    if (discarded) commit_failed = true;
    done(SqlStatus::kOk);
    return;
  }
  module_closed = false;
  Store* target = store;
  // The files may have gone while the tag ran (the committer checks them
  // again before it commits the writer's transaction).
  if (!target->snapshots() && !target->Intact(engine.options.log)) {
    Close();
    done(SqlStatus::kError);
  } else if (mode == Mode::kBuffered) {
    CommitBuffered(target, std::move(done));
  } else if (mode == Mode::kLocked) {
    CommitLocked(target, std::move(done));
  } else {
    SqlStatus status = WriteJournal(*connection);
    if (status == SqlStatus::kOk) status = connection->Commit();
    if (status != SqlStatus::kOk) connection->Rollback();
    Release();
    done(status);
  }
}

void Session::Impl::CommitBuffered(Store* target, Store::Done done) {
  connection->Rollback();  // ends the snapshot
  PendingRows rows = std::move(pending);
  Release();
  if (rows.empty()) {
    engine.hints.RecordFirstAttempt(kind, false);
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
        engine.hints.RecordFirstAttempt(kind, status == SqlStatus::kBusy);
        done(status);
      });
}

void Session::Impl::CommitLocked(Store* target, Store::Done done) {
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
}

void Session::Impl::NotCounted(const std::string& reason, std::function<void()> done) {
  // Only what a request that finished would have kept.
  std::vector<JournalEntry> entries;
  Store* target = store;
  if (connection && module_closed) entries = std::move(journal);
  Close();
  if (entries.empty()) {
    done();
    return;
  }
  int64_t now = engine.NowMs();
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

// Rolls back and gives up the connection and the lock.
void Session::Impl::Close() {
  handles.clear();
  found_handle = nullptr;
  journal.clear();
  module_closed = false;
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

void Session::Impl::Release() {
  pending.clear();
  if (holds_lock) store->write_lock().Release();
  holds_lock = false;
  if (borrowed) {
    if (borrowed->Broken()) unreachable = true;
    store->Return(std::move(borrowed));
  }
  EndImports();
  connection = nullptr;
  store = nullptr;
  mode = Mode::kDirect;
}

// Needs the write lock free. One that fails is left to the upkeep.
void Session::Impl::EndImports() {
  if (store != nullptr) {
    for (const PendingImport& import : imports) EndImport(*store, import);
  }
  imports.clear();
}

}  // namespace vokhost::db
