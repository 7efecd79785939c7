// The SQLite backend of the SQL interface: the embedded store and data
// sources that are SQLite files.
#ifndef VOKHOST_DB_SQLITE_BACKEND_H_
#define VOKHOST_DB_SQLITE_BACKEND_H_

#include <memory>
#include <string>

#include "db/dialect.h"
#include "db/sql.h"

namespace vokhost::db {

// SQLite's SQL for the engine's statements (db/dialect.h): BLOB texts,
// vok_like() for LIKE (see OpenSqlite).
const Dialect& SqliteDialect();

// Where a SQLite store lives: a file path, or ":memory:" for a store in
// process memory that every connection opened with the same SqliteTarget
// shares (it lasts while one of them is open).
struct SqliteTarget {
  std::string path;
  std::string memory_name;  // set by MakeSqliteTarget for ":memory:"
};

SqliteTarget MakeSqliteTarget(const std::string& path);

// Opens a connection (file stores in WAL mode) with byte-wise LIKE as the
// SQL function vok_like(value, pattern). Returns null with a reason in
// *error on failure.
std::unique_ptr<SqlConnection> OpenSqlite(const SqliteTarget& target, int busy_timeout_ms,
                                          std::string* error);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_SQLITE_BACKEND_H_
