// The catalog: the statements over the engine's own tables that name each
// module database (vok_databases: its identifier and the identifier its
// next record takes) and its fields (vok_fields), and that create a
// database's table (vok_t<id>) and its columns. The one place that reads or
// writes those tables for a session, the upkeep and the host's pages.
#ifndef VOKHOST_DB_CATALOG_H_
#define VOKHOST_DB_CATALOG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql.h"
#include "db/values.h"

namespace vokhost::db {

// The table of the module database `db_id`: vok_t<db_id>.
std::string TableName(int64_t db_id);

// Returns true iff `name` may name a field: 1 to 255 bytes, no control
// character, quote or comma, no space at either end, not the identifier's.
bool ValidFieldName(std::string_view name);

// Reads the database named `name` and its fields in one statement (one
// round trip on a data source): *db_id is 0 if there is none.
SqlStatus FindDatabase(SqlConnection& connection, const std::string& name, int64_t* db_id,
                       std::vector<Field>* fields);
// Reads the fields of database `db_id` in their order.
SqlStatus ReadFields(SqlConnection& connection, int64_t db_id, std::vector<Field>* fields);
// Adds the database named `name` (its first record will be 1) and its
// table; *db_id is its identifier.
SqlStatus CreateDatabase(SqlConnection& connection, const std::string& name, int64_t* db_id);
// Adds `field` to database `db_id`: its column (with its index, if it is
// unique or indexed) and its row of vok_fields.
SqlStatus AddFieldColumn(SqlConnection& connection, int64_t db_id, const Field& field);

// Reads the identifier the next record of database `db_id` takes (0 if the
// database is gone).
SqlStatus ReadNextId(SqlConnection& connection, int64_t db_id, int64_t* next);
// Makes `next` the identifier the next record of database `db_id` takes.
SqlStatus SetNextId(SqlConnection& connection, int64_t db_id, int64_t next);
// Makes `first` the next identifier again if it is still `taken_up_to`, so
// that identifiers reserved and not used are given back unless later ones
// were taken.
SqlStatus GiveBackIds(SqlConnection& connection, int64_t db_id, int64_t first, int64_t taken_up_to);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_CATALOG_H_
