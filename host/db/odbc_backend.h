// The ODBC backend of the SQL interface: data sources reached through
// unixODBC, written for PostgreSQL (psqlODBC), speaking PostgreSQL's SQL
// (PostgresDialect, postgres_sql.h).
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

// A value as a connection string attribute: in braces, each '}' doubled,
// when it holds a character that would end or quote it (psqlODBC keeps the
// braces around a plain user name, so those go without).
std::string OdbcAttributeValue(std::string_view value);
// What OpenOdbc's reason ends with when the server answered but refused the
// connection (a wrong login, an unknown database, no free connection): the
// source can be reached, it is the connection that is wrong.
inline constexpr std::string_view kOdbcRefusedByServer = "the server refused the connection";

}  // namespace vokhost::db

#endif  // VOKHOST_DB_ODBC_BACKEND_H_
