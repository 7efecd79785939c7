// The ODBC backend of the SQL interface: data sources reached through
// unixODBC, written for PostgreSQL (psqlODBC). The engine's SQL is mapped to
// the server's types and constructs here, so the engine stays one program.
#ifndef VOKHOST_DB_ODBC_BACKEND_H_
#define VOKHOST_DB_ODBC_BACKEND_H_

#include <memory>
#include <string>
#include <string_view>

#include "db/sql.h"

namespace vokhost::db {

// Where an ODBC connection goes: the data source's connection string, and
// the user name and password a tag gave, passed as UID and PWD (when both
// are empty, the connection string's own login applies).
struct OdbcTarget {
  std::string connection;
  std::string user;
  std::string password;
  // How long a statement waits for a row another transaction holds before
  // the request is run again; 0 waits as long as the server lets it.
  int lock_timeout_ms = 0;
};

// Opens a connection with autocommit off whose texts travel as ISO-8859-1
// bytes. A transaction begun with BeginWrite() reads a snapshot (REPEATABLE
// READ) without locks and fails with kBusy when it updates a row changed
// since; one begun with BeginLocking() runs at READ COMMITTED and locks the
// records it reads by key, so that it waits instead. Returns null with a
// reason in *error, which never holds the user name, the password or the
// connection string.
std::unique_ptr<SqlConnection> OpenOdbc(const OdbcTarget& target, std::string* error);
// What OpenOdbc's reason ends with when the server answered but refused the
// connection (a wrong login, an unknown database, no free connection): the
// source can be reached, it is the connection that is wrong.
inline constexpr std::string_view kOdbcRefusedByServer = "the server refused the connection";

// The engine's statement in PostgreSQL's terms: byte-compared texts
// (TEXT COLLATE "C") for BLOB, 64-bit integers, double precision, an
// identity column for INTEGER PRIMARY KEY and LIKE without escapes for
// vok_like().
std::string PostgresSql(std::string_view sql);

// True iff a read of `kind` runs FOR UPDATE, holding the rows it reads
// until the transaction ends: a database's identifier counter always, a
// record or a window of a selection in a transaction that locks records
// (`lock_records`), so that a read-modify-write waits for the others.
bool PostgresLocksRead(ReadKind kind, bool lock_records);

// A read of records' columns, "SELECT vok_id, c0, c1, ... FROM ...", as
// PostgresSql maps it but with the columns packed into one text,
// "SELECT vok_id, ROW(c0, c1, ...)::text FROM ...", so that the driver
// handles two values a row instead of one a column; empty for any other
// statement (or fewer than two columns).
std::string PostgresPackedSql(std::string_view sql);

// The status of a failed statement from its SQLSTATE. Deadlocks,
// serialisation failures and the clashes of two first uses of one database
// (a column or a table made twice) ask for the whole request to run again;
// a clash of unique keys is kUnique (the catalog's own rows make it kBusy:
// catalog.h).
SqlStatus StatusOfSqlState(std::string_view state);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_ODBC_BACKEND_H_
