// The session: the database conversation of one module request, as the
// engine's rooms share it. Its parts live in the rooms named beside them:
// the callback's cells are read only in dispatch.cc, which calls the typed
// members below; the transaction's modes and their transitions are drawn
// at the top of transaction.cc.
#ifndef VOKHOST_DB_SESSION_H_
#define VOKHOST_DB_SESSION_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine.h"
#include "db/engine_parts.h"
#include "db/handle.h"
#include "db/journal.h"
#include "db/pending_rows.h"
#include "db/store.h"
#include "db/values.h"

namespace vokhost::db {

constexpr int64_t kMaxRecordId = 0xFFFFFFFFll;
// Identifiers (and, on a data source, rows) of a selection read at once.
constexpr size_t kWindow = 256;

// The login a module gives for a data source: "source,user,password".
struct SourceLogin {
  std::string_view source;
  std::string user;
  std::string password;
};

VOKCode CodeOf(SqlStatus status);

struct Session::Impl {
  Impl(const EngineParts& parts, RequestInfo info, std::string_view request_kind,
       int attempt_number)
      : engine(parts), request(std::move(info)), kind(request_kind), attempt(attempt_number) {}
  ~Impl() { Close(); }

  // See transaction.cc.
  enum class Mode { kDirect, kLocked, kBuffered };

  // Constant after construction.
  const EngineParts& engine;
  RequestInfo request;
  std::string kind;
  int attempt;

  // The transaction (transaction.cc).
  Store* store = nullptr;
  // The store the transaction began on, kept once it has ended.
  const Store* reached = nullptr;
  Mode mode = Mode::kDirect;
  SqlConnection* connection = nullptr;      // the borrowed one, or the store's writer
  std::unique_ptr<SqlConnection> borrowed;  // direct and buffered sessions
  bool holds_lock = false;                  // a direct session's write lock
  // A transaction of a store that locks rows which locks every record it
  // reads (a rerun): its statements see others' latest commits, so its
  // selections are read whole when they are fixed.
  bool locks_records = false;
  // The module closed the connection: its transaction waits for the host's
  // Commit or Rollback, and only a reopening of the same store may use it.
  bool module_closed = false;
  uint64_t snapshot_commits = 0;  // the store's commits() before the snapshot began
  // A buffered session's snapshot: the store's commit number it holds, for
  // the store's row cache (0: the cache is not used).
  uint64_t snapshot_number = 0;
  PendingRows pending;
  // The journal entries of the open transaction, written just before it
  // commits; produced from the same values the writes store.
  std::vector<JournalEntry> journal;
  // This transaction created a database or added a field: what it reads of
  // the catalog may never be committed, so it is not kept.
  bool catalog_changed = false;
  // The imports this session staged; each is ended (EndImport) once the
  // session's transaction has ended either way (Release).
  std::vector<PendingImport> imports;
  bool commit_failed = false;
  bool should_retry = false;
  // The data source of the connection the module opened ("" for the
  // embedded store), and whether the request failed for its being
  // unreachable (down, or the connection lost).
  std::string source_name;
  bool unreachable = false;

  // The handles (session.cc).
  std::map<uint32_t, std::unique_ptr<Handle>> handles;
  // The handle FindHandle found last; null whenever a handle goes.
  uint32_t found_id = 0;
  Handle* found_handle = nullptr;
  uint32_t next_handle = 1;
  uint64_t generation = 0;  // changes with every write, so cached rows are read again
  std::vector<Report> reports;

  // dispatch.cc: the module's callback, its cells read and replies written.
  VOKCode Dispatch(VOKWord selector, VOKWord a1, VOKWord a2, VOKWord a3, VOKWord a4, VOKWord a5,
                   VOKWord a6);

  // session.cc: connections, databases, fields and reports.
  bool ConnectionInUse() const { return connection && !module_closed; }
  // Opens the embedded store (`login` null) or a data source's; a
  // reopening within the request continues the same store's transaction.
  VOKCode OpenConnection(const SourceLogin* login);
  VOKCode CloseConnection();
  VOKCode OpenDatabase(const std::string& name, uint32_t mode, uint32_t* id);
  void CloseDatabase(uint32_t id);
  Handle* FindHandle(uint32_t id);
  Handle* FindOtherHandle(uint32_t id);
  VOKCode AddField(Handle& handle, const std::string& name, uint32_t type_word);
  // Reads the fields of a handle whose list was kept (see
  // Handle::fields_kept); *grew tells whether the list is longer now.
  VOKCode ConfirmFields(Handle& handle, bool* grew = nullptr);
  VOKCode ReadCatalog(Handle& handle, bool* found);
  void AddReport(std::string title, std::string advice) {
    reports.push_back(Report{std::move(title), std::move(advice)});
  }

  // transaction.cc: begin, escalate, savepoints, journal, end.
  VOKCode Begin(Store* target);
  VOKCode BeginLocked(Store* target);
  VOKCode BeginBuffered(Store* target);
  VOKCode BeginDirect(Store* target);
  VOKCode Escalate();
  VOKCode EscalateToImport();
  void SwitchToWriter(SqlConnection* writer);
  VOKCode InSavepoint(const std::function<VOKCode()>& work);
  VOKCode Check(SqlStatus status) {
    if (status == SqlStatus::kBusy) should_retry = true;
    if (status != SqlStatus::kOk && connection && connection->Broken()) unreachable = true;
    return CodeOf(status);
  }
  void DropCachedRow(int64_t db_id, uint32_t id);
  void DropCachedRows();
  void Journal(const Handle& handle, int64_t record, const Field& field, const SqlValue* before,
               const SqlValue* after);
  void JournalDeletion(const Handle& handle, int64_t record, const std::vector<SqlValue>& values);
  SqlStatus WriteJournal(SqlConnection& target);
  bool FirstSnapshot() const {
    return connection && !store->serialised() && !locks_records && attempt == 0;
  }
  void Commit(std::function<void()> done);
  void CommitTransaction(Store::Done done);
  void CommitBuffered(Store* target, Store::Done done);
  void CommitLocked(Store* target, Store::Done done);
  void NotCounted(const std::string& reason, std::function<void()> done);
  void Rollback();
  void Close();
  void Release();
  void EndImports();

  // selection.cc: the selection cursor.
  VOKCode StartSelection(Handle& handle);
  VOKCode FixSelection(Handle& handle, const std::string& where, const std::string& order_by,
                       std::vector<SqlValue> params);
  VOKCode BringIntoWindow(Handle& handle, size_t position, bool* there);
  VOKCode ReadWindow(const Handle& handle, const RowsQuery& query,
                     const std::vector<SqlValue>& params, bool as_window,
                     std::vector<uint32_t>* ids, std::vector<RowCache::Row>* rows);
  // `locked`: a locking transaction's read locked the window's records.
  void TakeWindow(Handle& handle, size_t start, std::vector<uint32_t> ids,
                  std::vector<RowCache::Row> rows, bool locked);
  VOKCode Seek(Handle& handle, uint32_t id, bool* there);
  const RowsQuery& NextQuery(Handle& handle);
  VOKCode ReadWholeSelection(Handle& handle);
  VOKCode ReadWholeSelectionsBeforeWrite(int64_t db_id, const std::map<int, SqlValue>* columns);
  VOKCode SearchCount(Handle& handle, size_t* count);
  const RowCache::Row* WindowRow(const Handle& handle, uint32_t id) const;
  VOKCode Search(Handle& handle, const std::string& criteria);
  VOKCode MoveFirst(Handle& handle);
  VOKCode MoveNext(Handle& handle);
  VOKCode MovePrevious(Handle& handle);
  VOKCode MoveForward(Handle& handle, uint32_t count);
  VOKCode MoveToRecord(Handle& handle, uint32_t id);
  VOKCode MoveTo(Handle& handle, size_t position, VOKCode beyond);

  // records.cc: record reads and writes.
  bool CurrentId(const Handle& handle, uint32_t* id) const;
  VOKCode ReadRow(Handle& handle, uint32_t id);
  VOKCode StoredValue(Handle& handle, const Field& field, SqlValue* made, const SqlValue** stored);
  // The value of the field named `name` of the current record (*field);
  // *stored points into the handle or at *made until the handle's next
  // change.
  VOKCode ReadValue(Handle& handle, std::string_view name, SqlValue* made, const Field** field,
                    const SqlValue** stored);
  VOKCode SetValue(Handle& handle, const std::string& name, const CellValue& cell);
  VOKCode RecordCount(Handle& handle, int64_t* count);
  VOKCode AddRecord(Handle& handle);
  VOKCode UpdateRecord(Handle& handle);
  VOKCode BufferUpdate(Handle& handle, uint32_t id);
  VOKCode WriteUpdate(Handle& handle, uint32_t id, size_t journaled);
  VOKCode EraseRecord(Handle& handle, uint32_t id);
  VOKCode EraseAllRecords(Handle& handle);

  // transfer.cc: CSV export and import.
  VOKCode Export(Handle& handle, const std::string& path, const std::string& list,
                 uint32_t* written);
  VOKCode Import(Handle& handle, const std::string& path, uint32_t* added);
  // Tells the host log which of handle's fields the imported file had no
  // column for (none: nothing).
  void WarnOfMissingColumns(const Handle& handle, const std::string& path,
                            const std::vector<const Field*>& columns) const;
  VOKCode AddImportRows(Handle& handle, const std::vector<const Field*>& columns,
                        const std::vector<std::vector<SqlValue>>& rows, uint32_t* added);
  VOKCode InsertLines(const Handle& handle, const std::vector<const Field*>& columns,
                      const std::vector<std::vector<SqlValue>>& rows, int64_t next,
                      bool journal_lines);
  VOKCode PublishStaged(const Handle& handle, const std::vector<const Field*>& columns,
                        const std::vector<std::vector<SqlValue>>& rows,
                        const PendingImport& staged);
  VOKCode StageImport(const Handle& handle, const std::vector<const Field*>& columns,
                      const std::vector<std::vector<SqlValue>>& rows, PendingImport* staged);
  bool SameFields(const Handle& handle);
  VOKCode RefuseImport(size_t line, const std::string& why, VOKCode code);
};

// ---- The calls a display makes for every record ----
// Defined here, inline, so that each of the dispatch's calls compiles into
// one: the handle found last, the current record's values (records.cc
// reads and writes records), the selection's start and step (selection.cc
// keeps the cursor).

// The handle of `id`: the one found last, else (FindOtherHandle) looked up.
inline Handle* Session::Impl::FindHandle(uint32_t id) {
  if (found_handle != nullptr && found_id == id) return found_handle;
  return FindOtherHandle(id);
}

inline bool Session::Impl::CurrentId(const Handle& handle, uint32_t* id) const {
  if (handle.creating) return false;
  if (handle.added != 0) {
    *id = handle.added;
    return true;
  }
  if (!handle.has_current) return false;
  *id = handle.ids[handle.position - handle.window];
  return true;
}
// The value of `field` in the current record: a value set but not yet
// stored, else the stored one. kVOKHostNotFound for a record erased since.
// *stored points into the handle, or at *made; valid until the handle's next
// change.
inline VOKCode Session::Impl::StoredValue(Handle& handle, const Field& field, SqlValue* made,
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
inline VOKCode Session::Impl::ReadValue(Handle& handle, std::string_view name, SqlValue* made,
                                        const Field** field, const SqlValue** stored) {
  *field = name == VOK_ID_FIELD_NAME || SameName(name, VOK_ID_FIELD_NAME) ? &Identifier()
                                                                          : handle.FindField(name);
  if (*field == nullptr) return kVOKHostNotFound;
  return StoredValue(handle, **field, made, stored);
}
// Fixes a selection of every record at its first use.
inline VOKCode Session::Impl::StartSelection(Handle& handle) {
  if (!handle.every_record) return kVOKOk;
  return FixSelection(handle, "", "vok_id", {});
}
inline VOKCode Session::Impl::MoveNext(Handle& handle) {
  VOKCode code = StartSelection(handle);
  if (code != kVOKOk) return code;
  if (!handle.has_current) return kVOKEndOfSelection;
  return MoveTo(handle, handle.position + 1, kVOKEndOfSelection);
}
// Makes the record at `position` current if the selection has one there;
// else answers `beyond` (kVOKOk: the caller knows it is there).
inline VOKCode Session::Impl::MoveTo(Handle& handle, size_t position, VOKCode beyond) {
  if (beyond != kVOKOk) {
    bool there = false;
    VOKCode code = BringIntoWindow(handle, position, &there);
    if (code != kVOKOk) return code;
    if (!there) return beyond;
  }
  handle.position = position;
  handle.has_current = true;
  handle.ResetRecord();
  return kVOKOk;
}

}  // namespace vokhost::db

#endif  // VOKHOST_DB_SESSION_H_
