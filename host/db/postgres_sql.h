// PostgreSQL's dialect of the engine's statements, for the backends that
// speak to a PostgreSQL server (odbc_backend.h).
#ifndef VOKHOST_DB_POSTGRES_SQL_H_
#define VOKHOST_DB_POSTGRES_SQL_H_

#include <string>
#include <string_view>

#include "db/dialect.h"
#include "db/sql.h"

namespace vokhost::db {

// PostgreSQL's SQL for the engine's statements, for every connection to a
// PostgreSQL server: byte-compared texts (TEXT COLLATE "C"), 64-bit
// integers, double precision, identity columns for the identifiers, LIKE
// without an escape character, and a window's columns packed into one text
// (ROW(c0, c1, ...)::text, a record's text as PostgreSQL writes it).
const Dialect& PostgresDialect();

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

#endif  // VOKHOST_DB_POSTGRES_SQL_H_
