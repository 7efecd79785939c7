// A data source as the configuration names it: the store a tag's
// odbcDataSource attribute chooses.
#ifndef VOKHOST_DB_DATA_SOURCE_H_
#define VOKHOST_DB_DATA_SOURCE_H_

#include <string>

namespace vokhost::db {

// One [data_sources.NAME] entry of the configuration.
struct DataSource {
  std::string name;  // what a tag's data source must equal (exact match)
  enum class Kind { kSqlite, kOdbc } kind = Kind::kSqlite;
  std::string target;  // SQLite: file path; ODBC: connection string
  // ODBC: at most this many connections per user of the source at once.
  int max_connections = 16;
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_DATA_SOURCE_H_
