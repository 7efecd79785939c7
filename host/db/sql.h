// The small SQL interface the engine speaks to a backend. A backend runs
// statements with bound parameters on one connection; everything above it
// (catalog, criteria, records) is written against this interface only.
#ifndef VOKHOST_DB_SQL_H_
#define VOKHOST_DB_SQL_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vokhost::db {

class Dialect;  // db/dialect.h

// A bound parameter or a column value. Strings are bytes (stored as BLOBs,
// compared byte by byte).
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

enum class SqlStatus {
  kOk,
  kUnique,  // a unique index or key would repeat; only this statement failed
  kBusy,    // the store is locked by someone else or the snapshot is stale
  kError,
};

// One result row, valid only during the row callback.
class SqlRow {
 public:
  virtual ~SqlRow() = default;
  virtual int Columns() const = 0;
  virtual SqlValue Get(int column) const = 0;
  // The value of `column`, which the row may give up to the caller: a later
  // Get or Take of that column yields an unspecified value.
  virtual SqlValue Take(int column) const { return Get(column); }
  virtual int64_t Int(int column) const = 0;
};

// Returns false to stop reading rows.
using SqlRowFn = std::function<bool(const SqlRow&)>;

// What a read is for, so that a store that locks rows knows what to lock
// (SqlConnection::Read).
enum class ReadKind {
  kRecord,    // one record by its key, which a locking transaction locks
  kWindow,    // a window of a selection's records, which a locking transaction locks
  kCounter,   // a database's counter of identifiers, read to be raised: always locked
  kUnlocked,  // rows read without locking them, in any transaction
};

// A read of records' rows, "SELECT vok_id[, c0, c1, ...] FROM ...", and the
// same read with the columns after the identifier packed into one text, for
// a connection that moves two values a row faster than one a column; the
// packed form is empty where the dialect has none (or there are fewer than
// two columns). The rows of both are handed on as the plain form's
// (SqlConnection::ReadRows).
struct RowsQuery {
  std::string sql;
  std::string packed;
};

// Appends `text` (a condition's end, LIMIT ...) to both forms.
inline RowsQuery operator+(const RowsQuery& query, std::string_view text) {
  RowsQuery out{query.sql, query.packed};
  out.sql += text;
  if (!out.packed.empty()) out.packed += text;
  return out;
}

// One connection to a store. Used by one thread at a time.
class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Runs one statement with `params` bound to its placeholders in order,
  // calling `on_row` for every row it yields.
  virtual SqlStatus Run(std::string_view sql, std::span<const SqlValue> params,
                        const SqlRowFn& on_row) = 0;
  SqlStatus Run(std::string_view sql, std::span<const SqlValue> params = {}) {
    return Run(sql, params, nullptr);
  }
  // Runs a SELECT that reads what `kind` says; a store that locks rows
  // locks what the kind asks for until the transaction ends.
  virtual SqlStatus Read(ReadKind kind, std::string_view sql, std::span<const SqlValue> params,
                         const SqlRowFn& on_row) {
    (void)kind;
    return Run(sql, params, on_row);
  }
  // Runs `query` as Read runs its plain form; a connection may run the
  // packed form instead (once it knows the plain form's columns), handing
  // on rows of the plain form's columns.
  virtual SqlStatus ReadRows(ReadKind kind, const RowsQuery& query,
                             std::span<const SqlValue> params, const SqlRowFn& on_row) {
    return Read(kind, query.sql, params, on_row);
  }
  // Runs an INSERT, UPDATE or DELETE whose failure (a unique clash, say)
  // must leave the transaction as it was, so that the caller may go on: a
  // store whose failed statement ends the transaction runs it in a
  // savepoint of its own. After a failed Run the transaction can only be
  // rolled back there (or rolled back to the caller's savepoint).
  virtual SqlStatus Write(std::string_view sql, std::span<const SqlValue> params) {
    return Run(sql, params, nullptr);
  }
  // Runs an INSERT, UPDATE or DELETE whose outcome the caller does not look
  // at: a store may hold it and send it with the transaction's next
  // statement or Commit(), in the same round trip, and then its failure
  // fails that statement or Commit() (never as kUnique). Changes() says
  // nothing of it.
  virtual SqlStatus RunLater(std::string_view sql, std::span<const SqlValue> params) {
    return Run(sql, params, nullptr);
  }
  // Starts the transaction of a connection and takes the store's write lock.
  // On a store that LocksRows() it reads a snapshot without locking rows
  // instead, and a write to a row changed since fails with kBusy.
  virtual SqlStatus BeginWrite() = 0;
  // Starts a transaction that reads from a snapshot of the store (taken at
  // its first read) beside other writers; its first write fails with kBusy
  // if the snapshot is no longer the latest. Only for connections whose
  // SnapshotReads() is true.
  virtual SqlStatus BeginRead() { return BeginWrite(); }
  // True iff readers see a snapshot and never wait for a writer (SQLite in
  // WAL mode), so that a transaction may read without the write lock.
  virtual bool SnapshotReads() const { return false; }
  // On a store that LocksRows(): starts a transaction that locks every
  // record it reads by key until it ends, so that it waits for other
  // transactions rather than failing.
  virtual SqlStatus BeginLocking() { return BeginWrite(); }
  // Undoes everything since the savepoint `name` began, which goes on; on a
  // store whose failed statement ended the transaction, the transaction
  // goes on too.
  virtual SqlStatus RollbackTo(std::string_view name) {
    return Run("ROLLBACK TO " + std::string(name));
  }
  virtual SqlStatus Commit() = 0;
  virtual void Rollback() = 0;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  virtual int64_t Changes() const = 0;
  virtual int64_t LastInsertId() const = 0;
  // The SQL this connection's store speaks; lives as long as the process.
  virtual const Dialect& dialect() const = 0;
  // True iff the store locks the rows a transaction reads by key, so that
  // transactions of this process need not take turns.
  virtual bool LocksRows() const { return false; }
  // True iff the connection is lost and must not go back to the pool.
  virtual bool Broken() const { return false; }
  // True iff a transaction is open (a failed statement may have ended it).
  virtual bool InTransaction() const { return true; }
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_SQL_H_
