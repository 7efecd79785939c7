// PostgreSQL's SQL, for every connection to a PostgreSQL server (the ODBC
// backend's, odbc_backend.h): the engine's statements, the reads that lock
// and what a failure's SQLSTATE means.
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

// True iff a read of `kind` runs FOR UPDATE, holding the rows it reads
// until the transaction ends: a database's identifier counter always, a
// record or a window of a selection in a transaction that locks records
// (`lock_records`), so that a read-modify-write waits for the others.
bool PostgresLocksRead(ReadKind kind, bool lock_records);

// The status of a failed statement from its SQLSTATE. Deadlocks,
// serialisation failures and the clashes of two first uses of one database
// (a column or a table made twice) ask for the whole request to run again;
// a clash of unique keys is kUnique (the catalog's own rows make it kBusy:
// catalog.h).
SqlStatus StatusOfSqlState(std::string_view state);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_POSTGRES_SQL_H_
