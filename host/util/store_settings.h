// What the configuration tells the record database: the data sources it
// names and the encoding of export files. These types live beneath both the
// configuration and the database engine, which share them, so that neither
// library needs the other.
#ifndef VOKHOST_UTIL_STORE_SETTINGS_H_
#define VOKHOST_UTIL_STORE_SETTINGS_H_

#include <string>

namespace vokhost {

// One [data_sources.NAME] entry of the configuration.
struct DataSource {
  std::string name;  // what a tag's data source must equal (exact match)
  enum class Kind { kSqlite, kOdbc, kPostgres } kind = Kind::kSqlite;
  // SQLite: file path; ODBC: connection string; PostgreSQL: libpq's
  // connection string.
  std::string target;
  // ODBC and PostgreSQL: at most this many connections per user of the
  // source at once.
  int max_connections = 16;
};

// The character encoding of export files. Records hold ISO-8859-1 texts;
// kUtf8 writes them as UTF-8 after a byte-order mark, which spreadsheets take
// as the sign of UTF-8.
enum class CsvEncoding { kLatin1, kUtf8 };

}  // namespace vokhost

#endif  // VOKHOST_UTIL_STORE_SETTINGS_H_
