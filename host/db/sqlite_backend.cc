// SQLite connections: statement cache, parameter binding, status mapping,
// the byte-wise LIKE function and SQLite's SQL for the engine's statements.
#include "db/sqlite_backend.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <unordered_map>

#include "db/dialect.h"
#include "db/store_stats.h"

namespace vokhost::db {
namespace {

// Returns true iff `value` matches `pattern`, where % stands for any run of
// bytes and _ for one byte; every other byte matches only itself.
bool LikeBytes(std::string_view value, std::string_view pattern) {
  // star_p is the place of the latest % in the pattern, npos before there is one, and star_v is
  // the first value byte after the run that % currently covers.
  size_t v = 0, p = 0, star_p = std::string_view::npos, star_v = 0;
  while (v < value.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      star_p = p++;
      star_v = v;
    } else if (p < pattern.size() && (pattern[p] == '_' || pattern[p] == value[v])) {
      ++p;
      ++v;
    } else if (star_p != std::string_view::npos) {
      // Mismatch: let the latest % cover one more byte and retry what follows it. With "abcbd" and
      // "a%bd", the b at 1 fits but c is not d, so % grows over "b", then over "bc", and "bd"
      // matches. Earlier % never need another try.
      p = star_p + 1;
      v = ++star_v;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  // The value is used up, so what is left of the pattern may only have been % signs, each standing
  // for an empty run.
  return p == pattern.size();
}

// The view points into SQLite's own memory and holds only during the function call. The blob is
// asked for before its size, since fetching it may convert the value and change the size. SQLite
// gives a null pointer for an empty blob.
std::string_view BytesOf(sqlite3_value* value) {
  const void* data = sqlite3_value_blob(value);
  int size = sqlite3_value_bytes(value);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(size)};
}

// NULL on either side gives 0 rather than NULL, so NOT vok_like(...) is true for it instead of
// unknown. The value comes first and the pattern second, the order that Sqlite::Like writes.
void LikeFunction(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL) {
    sqlite3_result_int(context, 0);
    return;
  }
  sqlite3_result_int(context, LikeBytes(BytesOf(args[0]), BytesOf(args[1])) ? 1 : 0);
}

// IF NOT EXISTS lets these run again on a store that already has the tables. UNIQUE on the name
// makes a second database of the same name fail as kUnique.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS vok_databases(db_id INTEGER PRIMARY KEY, name BLOB NOT NULL "
    "UNIQUE, next_id INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS vok_fields(db_id INTEGER NOT NULL, position INTEGER NOT NULL, "
    "name BLOB NOT NULL, type_word INTEGER NOT NULL, PRIMARY KEY(db_id, position))",
    "CREATE TABLE IF NOT EXISTS vok_preferences(region BLOB NOT NULL, key BLOB NOT NULL, "
    "value BLOB NOT NULL, PRIMARY KEY(region, key))",
};

constexpr const char* kJournalSchema[] = {
    "CREATE TABLE IF NOT EXISTS vok_journal(seq INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL, "
    "db_name BLOB NOT NULL, record_id INTEGER NOT NULL, field_name BLOB NOT NULL, old_value BLOB, "
    "new_value BLOB, path BLOB NOT NULL, login_name BLOB NOT NULL, address BLOB NOT NULL, "
    "uncounted BLOB NOT NULL)",
    "CREATE INDEX IF NOT EXISTS vok_journal_record ON vok_journal(db_name, record_id)",
    "CREATE TABLE IF NOT EXISTS vok_pending_imports(import_id INTEGER PRIMARY KEY, staging BLOB "
    "NOT NULL, db_id INTEGER NOT NULL, first_record INTEGER NOT NULL, records INTEGER NOT NULL, "
    "first_seq INTEGER NOT NULL, last_seq INTEGER NOT NULL, touched_ms INTEGER NOT NULL)",
};

// A store with snapshots also keeps its commit number: raised by every writer
// transaction as it begins, so that a snapshot tells which commits it holds
// (db/row_cache.h).
constexpr const char* kSnapshotSchema[] = {
    "CREATE TABLE IF NOT EXISTS vok_commit(n INTEGER NOT NULL)",
    "INSERT INTO vok_commit(n) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM vok_commit)",
};

// Texts are BLOBs, compared byte by byte; vok_like() is LikeFunction.
class Sqlite : public Dialect {
 public:
  std::span<const char* const> Schema() const override { return kSchema; }
  std::span<const char* const> JournalSchema() const override { return kJournalSchema; }
  std::span<const char* const> SnapshotSchema() const override { return kSnapshotSchema; }

  // The table starts with its identifier alone, which in SQLite is an alias of the rowid. A table
  // that already exists is an error here.
  std::string CreateRecordTable(std::string_view table) const override {
    std::string sql = "CREATE TABLE ";
    sql += table;
    return sql + "(vok_id INTEGER PRIMARY KEY)";
  }

  // Each column is NOT NULL with a default, which SQLite requires when a NOT NULL column is added
  // to an existing table.
  std::string ColumnDeclaration(const Field& field) const override {
    std::string column = ColumnName(field.position);
    switch (field.code()) {
      case kVOKFieldTypeBoolean:
      case kVOKFieldTypeInteger:
      case kVOKFieldTypeUnsigned:
        return column + " INTEGER NOT NULL DEFAULT 0";
      case kVOKFieldTypeFloat:
        return column + " REAL NOT NULL DEFAULT 0.0";
      case kVOKFieldTypeDecimal:
        // X'30' is the single character 0, so an unset decimal reads as "0" and not as an empty
        // text.
        return column + " BLOB NOT NULL DEFAULT X'30'";
      default:
        return column + " BLOB NOT NULL DEFAULT X''";
    }
  }

  // Leaves one placeholder, for the pattern: "c1" becomes "vok_like(c1, ?)". The caller must bind
  // the pattern at that place in the parameter order.
  std::string Like(std::string_view value) const override {
    std::string sql = "vok_like(";
    sql += value;
    return sql + ", ?)";
  }

  // Decimals are stored as text bytes, where "10" sorts before "9"; the cast compares them as
  // numbers, with the precision of a double.
  std::string DecimalAsReal(std::string_view column) const override {
    std::string sql = "CAST(";
    sql += column;
    return sql + " AS REAL)";
  }

  // The columns come as they are stored: nothing to gain from packing.
  RowsQuery SelectRows(std::string_view columns, std::string_view rest) const override {
    // `packed` stays empty, which tells callers there is only the plain form. `rest` must bring
    // its own leading space: "c0, c1" and " FROM t" give "SELECT vok_id, c0, c1 FROM t".
    RowsQuery query;
    query.sql = "SELECT vok_id";
    if (!columns.empty()) (query.sql += ", ") += columns;
    query.sql += rest;
    return query;
  }
};

// Reads the statement's current row without owning the statement; the next step or reset
// invalidates it.
class SqliteRow : public SqlRow {
 public:
  explicit SqliteRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int Columns() const override { return sqlite3_column_count(stmt_); }
  int64_t Int(int column) const override { return sqlite3_column_int64(stmt_, column); }
  SqlValue Get(int column) const override {
    // SQLite types each value, not each column, so the stored value decides which alternative
    // comes back.
    switch (sqlite3_column_type(stmt_, column)) {
      case SQLITE_INTEGER:
        return static_cast<int64_t>(sqlite3_column_int64(stmt_, column));
      case SQLITE_FLOAT:
        return sqlite3_column_double(stmt_, column);
      case SQLITE_NULL:
        return std::monostate{};
      default: {
        const void* data = sqlite3_column_blob(stmt_, column);
        int size = sqlite3_column_bytes(stmt_, column);
        // An empty blob has a null pointer but is still a string, distinct from the monostate of
        // NULL.
        if (data == nullptr || size <= 0) return std::string();
        return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
      }
    }
  }

 private:
  sqlite3_stmt* stmt_;
};

SqlStatus StatusOf(int rc, sqlite3* db) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return SqlStatus::kOk;
  // Read from the connection, which remembers only its latest call, so StatusOf must run before
  // anything else uses `db`.
  int extended = sqlite3_extended_errcode(db);
  if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY) {
    return SqlStatus::kUnique;
  }
  // The low byte is the primary code. With extended codes on, a stale snapshot arrives as
  // SQLITE_BUSY_SNAPSHOT, 517, and 517 & 0xFF is 5, SQLITE_BUSY.
  if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) return SqlStatus::kBusy;
  return SqlStatus::kError;
}

class SqliteConnection : public SqlConnection {
 public:
  SqliteConnection(sqlite3* db, bool wal) : db_(db), wal_(wal) {}
  ~SqliteConnection() override {
    // Statements go first: sqlite3_close_v2 would keep the connection alive until the last of them
    // is finalized.
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }

  SqlStatus Run(std::string_view sql, std::span<const SqlValue> params,
                const SqlRowFn& on_row) override {
    sqlite3_stmt* stmt = Prepare(sql);
    if (stmt == nullptr) return SqlStatus::kError;
    // SQLite numbers placeholders from 1.
    int index = 1;
    for (const SqlValue& param : params) {
      if (const auto* i = std::get_if<int64_t>(&param)) {
        sqlite3_bind_int64(stmt, index, *i);
      } else if (const auto* d = std::get_if<double>(&param)) {
        sqlite3_bind_double(stmt, index, *d);
      } else if (const auto* s = std::get_if<std::string>(&param)) {
        // Bound as a zero-length BLOB and not as NULL, so it satisfies NOT NULL columns and equals
        // X''.
        if (s->empty()) {
          sqlite3_bind_zeroblob(stmt, index, 0);
        } else {
          // Not copied: the parameters outlive the statement's run, which
          // ends with its bindings cleared.
          sqlite3_bind_blob64(stmt, index, s->data(), s->size(), SQLITE_STATIC);
        }
      } else {
        sqlite3_bind_null(stmt, index);
      }
      ++index;
    }
    int rc;
    SqliteRow row(stmt);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (on_row && !on_row(row)) {
        // A caller that stops early is a success, so the status must not depend on the rows left
        // unread.
        rc = SQLITE_DONE;
        break;
      }
    }
    SqlStatus status = StatusOf(rc, db_);
    // The reset ends the read and readies the cached statement for its next use; without it an
    // unfinished SELECT would stay active.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return status;
  }

  // Transactions begin and end through kept statements: sqlite3_exec would
  // prepare the statement anew each time, under the store's write lock for
  // the writer's.
  SqlStatus BeginWrite() override { return Run("BEGIN IMMEDIATE", {}, {}); }
  // A plain BEGIN is deferred: it takes no lock until a statement needs one, unlike BEGIN
  // IMMEDIATE.
  SqlStatus BeginRead() override { return Run("BEGIN", {}, {}); }
  bool SnapshotReads() const override { return wal_; }
  bool InTransaction() const override { return !sqlite3_get_autocommit(db_); }
  // Now and then the planner's statistics are brought up to date, so that
  // searches keep choosing the most selective index as tables grow.
  SqlStatus Commit() override {
    // Runs on every 1000th Commit of this connection, inside the transaction about to end. Its
    // result is ignored, so a failure here does not itself stop the commit.
    if (++commits_ % kOptimizeEvery == 0) Exec("PRAGMA optimize");
    SqlStatus status = Run("COMMIT", {}, {});
    if (status == SqlStatus::kOk) {
      ProcessStoreStats().commits.fetch_add(1, std::memory_order_relaxed);
    }
    return status;
  }
  void Rollback() override {
    // SQLite ends the transaction by itself after some errors, and a ROLLBACK outside one would be
    // an error.
    if (!sqlite3_get_autocommit(db_)) Run("ROLLBACK", {}, {});
  }
  int64_t Changes() const override { return sqlite3_changes64(db_); }
  int64_t LastInsertId() const override { return sqlite3_last_insert_rowid(db_); }

  const Dialect& dialect() const override { return SqliteDialect(); }

  SqlStatus Exec(const char* sql) {
    return StatusOf(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_);
  }

 private:
  // Keeps the statements of fixed SQL; texts built from criteria vary, so the
  // cache is emptied when it grows large.
  static constexpr size_t kCacheLimit = 256;

  // The cache owns the statement returned; the pointer holds until a later Prepare empties the
  // cache or the connection closes. Only SQL that compiled is kept, and null means it did not.
  sqlite3_stmt* Prepare(std::string_view sql) {
    auto it = cache_.find(std::string(sql));
    if (it != cache_.end()) return it->second;
    if (cache_.size() >= kCacheLimit) {
      for (auto& [text, stmt] : cache_) sqlite3_finalize(stmt);
      cache_.clear();
    }
    sqlite3_stmt* stmt = nullptr;
    // The length is passed because a string_view need not end in a zero byte.
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    cache_.emplace(std::string(sql), stmt);
    return stmt;
  }

  static constexpr uint64_t kOptimizeEvery = 1000;

  sqlite3* db_;
  bool wal_;
  uint64_t commits_ = 0;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace

// Built on first use, once even with several threads, and kept for the life of the process, as
// SqlConnection::dialect() promises.
const Dialect& SqliteDialect() {
  static const Sqlite dialect;
  return dialect;
}

SqliteTarget MakeSqliteTarget(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  SqliteTarget target{path, {}};
  if (path == ":memory:") {
    // A plain ":memory:" would give every connection a database of its own. A memdb name that
    // starts with a slash is shared by the connections of the process that open it, and the
    // counter keeps separate targets apart.
    target.memory_name = "/vokhost-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }
  return target;
}

std::unique_ptr<SqlConnection> OpenSqlite(const SqliteTarget& target, int busy_timeout_ms,
                                          std::string* error) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection, which relies on the rule that one
  // thread at a time uses it.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc;
  if (!target.memory_name.empty()) {
    rc = sqlite3_open_v2(target.memory_name.c_str(), &db, flags, "memdb");
  } else {
    rc = sqlite3_open_v2(target.path.c_str(), &db, flags, nullptr);
  }
  if (rc != SQLITE_OK) {
    if (error) *error = std::string("cannot open the store: ") + sqlite3_errstr(rc);
    // A failed open can still leave a handle to be closed; closing null does nothing.
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  // Set before the setup statements, since switching the journal mode may itself have to wait for
  // a lock.
  sqlite3_busy_timeout(db, busy_timeout_ms);
  const char* setup =
      target.memory_name.empty()
          ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF"
          : "PRAGMA synchronous=OFF";
  char* message = nullptr;
  // The journal mode the file ended up in (a file system without shared
  // memory keeps the rollback journal).
  bool wal = false;
  rc = sqlite3_exec(
      db, setup,
      [](void* out, int columns, char** values, char**) {
        if (columns == 1 && values[0] != nullptr && std::string_view(values[0]) == "wal")
          *static_cast<bool*>(out) = true;
        return 0;
      },
      &wal, &message);
  // Takes ownership before `rc` is checked, so the failure returns below close the handle too.
  auto connection = std::make_unique<SqliteConnection>(db, wal);
  if (rc != SQLITE_OK) {
    if (error) *error = std::string("cannot set up the store: ") + (message ? message : "");
    sqlite3_free(message);
    return nullptr;
  }
  // SQLite keeps functions per connection, so each one registers vok_like before any statement
  // that Like() built can compile.
  rc = sqlite3_create_function_v2(db, "vok_like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                  LikeFunction, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    if (error) *error = "cannot register functions";
    return nullptr;
  }
  return connection;
}

}  // namespace vokhost::db
