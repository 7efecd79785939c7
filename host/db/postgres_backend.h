// The native PostgreSQL backend of the SQL interface: connections through
// libpq in pipeline mode, speaking PostgreSQL's SQL (postgres_sql.h, the
// dialect the ODBC backend's connections speak too) to the same schema, so
// that a database made through one works through the other.
#ifndef VOKHOST_DB_POSTGRES_BACKEND_H_
#define VOKHOST_DB_POSTGRES_BACKEND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/sql.h"

namespace vokhost::db {

// Where a connection goes: a libpq connection string (keywords or a URI;
// several hosts with target_session_attrs=read-write fail over), and the
// user name and password a tag gave, which take the place of the string's
// own when either is given.
struct PostgresTarget {
  std::string connection;
  std::string user;
  std::string password;
  // How long a statement waits for a row another transaction holds before
  // the request is run again; 0 waits as long as the server lets it.
  int lock_timeout_ms = 0;
};

// Opens a connection whose texts travel as ISO-8859-1 bytes (the client
// encoding is LATIN1, whatever the string says). A transaction begun with
// BeginWrite() reads a snapshot (REPEATABLE READ) without locks and fails
// with kBusy when it updates a row changed since; one begun with
// BeginLocking() runs at READ COMMITTED and locks the records it reads by
// key, so that it waits instead. A transaction's BEGIN travels with its
// first statement, and RunLater's statements with the next statement or the
// COMMIT. Returns null with a reason in *error, which never holds the user
// name, the password or the connection string; the reason ends with
// kOdbcRefusedByServer's words when the server answered and refused.
std::unique_ptr<SqlConnection> OpenPostgres(const PostgresTarget& target, std::string* error);

// `connection` (keywords or a URI) as keywords, with `user` and `password`
// in the place of its own login; empty if it cannot be read.
std::string PostgresConnectionWithLogin(const std::string& connection, const std::string& user,
                                        const std::string& password);
// True iff `connection` names a user of its own (or cannot be read).
bool PostgresConnectionHoldsUser(const std::string& connection);

// A statement of PostgreSQL's SQL as this backend sends it: its
// placeholders numbered ($1, $2, ...) outside quotes.
std::string PostgresStatement(std::string_view sql);

// Round trips to the server of every connection of this process (each
// exchange that waits for the server's answer), for measuring.
uint64_t PostgresRoundTrips();

}  // namespace vokhost::db

#endif  // VOKHOST_DB_POSTGRES_BACKEND_H_
