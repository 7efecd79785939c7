// The PostgreSQL server of the tests (scripts/with-postgres) and the backend
// they reach it through, so that the same tests run on both: with
// VOKHOST_PG_BACKEND=libpq the native one (kind "postgresql", the libpq
// string VOKHOST_PG_CONNINFO), otherwise the ODBC one (kind "odbc",
// VOKHOST_PG_CONNECTION); the login is VOKHOST_PG_USER and
// VOKHOST_PG_PASSWORD for both.
#ifndef VOKHOST_TESTS_SUPPORT_POSTGRES_SERVER_H_
#define VOKHOST_TESTS_SUPPORT_POSTGRES_SERVER_H_

#include <cstdlib>
#include <memory>
#include <string>

#include "db/odbc_backend.h"
#include "db/postgres_backend.h"
#include "db/sql.h"
#include "util/store_settings.h"

namespace vok_test {

struct PostgresServer {
  bool native = false;
  std::string target;  // the backend's connection string, without login
  std::string user;
  std::string password;

  vokhost::DataSource::Kind kind() const {
    return native ? vokhost::DataSource::Kind::kPostgres : vokhost::DataSource::Kind::kOdbc;
  }
  // The configuration's word for kind().
  std::string kind_word() const { return native ? "postgresql" : "odbc"; }

  // A connection with the login; null with the reason in *error.
  std::unique_ptr<vokhost::db::SqlConnection> Open(std::string* error,
                                                   int lock_timeout_ms = 0) const {
    if (native) {
      return vokhost::db::OpenPostgres({target, user, password, lock_timeout_ms}, error);
    }
    return vokhost::db::OpenOdbc({target, user, password, lock_timeout_ms}, error);
  }

  // The target with the login in it, for a source whose string holds it.
  std::string TargetWithLogin() const {
    if (native) return vokhost::db::PostgresConnectionWithLogin(target, user, password);
    return target + ";UID=" + user + ";PWD=" + password;
  }
};

inline std::string PostgresEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The server through the native backend (`native`) or the ODBC one; its
// target is empty when the environment names no server.
inline PostgresServer PostgresThrough(bool native) {
  return {native, PostgresEnvironment(native ? "VOKHOST_PG_CONNINFO" : "VOKHOST_PG_CONNECTION"),
          PostgresEnvironment("VOKHOST_PG_USER"), PostgresEnvironment("VOKHOST_PG_PASSWORD")};
}

// Fills *server from the environment; false when no server is set up (the
// tests skip).
inline bool PostgresFromEnvironment(PostgresServer* server) {
  *server = PostgresThrough(PostgresEnvironment("VOKHOST_PG_BACKEND") == "libpq");
  return !server->target.empty();
}

}  // namespace vok_test

#endif  // VOKHOST_TESTS_SUPPORT_POSTGRES_SERVER_H_
