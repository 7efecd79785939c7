// The catalog's statements.
#include "db/catalog.h"

#include <variant>

#include "db/dialect.h"

namespace vokhost::db {
namespace {

constexpr size_t kMaxFieldName = 255;

// The field a row (position, name, type_word) at `first` describes.
Field FieldOfRow(const SqlRow& row, int first) {
  // The value is held in a local because `text` points into it; a name that is not text yields an
  // empty string.
  SqlValue name = row.Get(first + 1);
  const auto* text = std::get_if<std::string>(&name);
  // `first` lets two row shapes share this code: ReadFields has the position in column 0, while
  // FindDatabase has the database's identifier there and the position in column 1.
  return Field{text ? *text : std::string(), static_cast<uint32_t>(row.Int(first + 2)),
               static_cast<int>(row.Int(first))};
}

// A clash on the catalog's own rows: another host added the same database
// or field since this transaction read the catalog, so the request runs
// again and finds it.
SqlStatus CatalogClash(SqlStatus status) {
  return status == SqlStatus::kUnique ? SqlStatus::kBusy : status;
}

}  // namespace

// The identifier is a plain number, so the result can be joined into SQL text unquoted, as
// AddFieldColumn does: 7 gives vok_t7.
std::string TableName(int64_t db_id) { return "vok_t" + std::to_string(db_id); }

bool ValidFieldName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFieldName) return false;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (char c : name) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative, and
    // the test below 0x20 would refuse every non-ASCII name.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '\'' || c == '"' || c == ',') return false;
  }
  return !SameName(name, VOK_ID_FIELD_NAME);
}

SqlStatus FindDatabase(SqlConnection& connection, const std::string& name, int64_t* db_id,
                       std::vector<Field>* fields) {
  *db_id = 0;
  SqlValue params[] = {name};
  return connection.Run(connection.dialect().Text(Statement::kFindDatabase), params,
                        [&](const SqlRow& row) {
                          *db_id = row.Int(0);
                          // A database without fields still comes back as a row, with null in the
                          // field columns. The identifier is set before this test, so the caller
                          // gets a nonzero *db_id and nothing added to `fields`.
                          if (std::holds_alternative<std::monostate>(row.Get(1))) return true;
                          fields->push_back(FieldOfRow(row, 1));
                          return true;
                        });
}

SqlStatus ReadFields(SqlConnection& connection, int64_t db_id, std::vector<Field>* fields) {
  SqlValue params[] = {db_id};
  return connection.Run(connection.dialect().Text(Statement::kReadFields), params,
                        [&](const SqlRow& row) {
                          // Rows are appended and `fields` is not cleared first, so the caller
                          // passes an empty list.
                          fields->push_back(FieldOfRow(row, 0));
                          return true;
                        });
}

SqlStatus CreateDatabase(SqlConnection& connection, const std::string& name, int64_t* db_id) {
  SqlValue params[] = {name};
  // The row goes in first because the identifier it receives names the table. LastInsertId has to
  // be read before another insert runs on the connection. After a clash *db_id is left as it was.
  SqlStatus status =
      CatalogClash(connection.Write(connection.dialect().Text(Statement::kAddDatabase), params));
  if (status != SqlStatus::kOk) return status;
  *db_id = connection.LastInsertId();
  // If this fails, the catalog row has already been written and nothing here undoes it: the caller
  // has to roll back.
  return connection.Run(connection.dialect().CreateRecordTable(TableName(*db_id)));
}

SqlStatus AddFieldColumn(SqlConnection& connection, int64_t db_id, const Field& field) {
  std::string table = TableName(db_id);
  // Position 3 of database 7 gives the suffix 7_3, hence the index vok_u7_3 or vok_i7_3 on table
  // vok_t7.
  std::string suffix = std::to_string(db_id) + "_" + std::to_string(field.position);
  std::string column = ColumnName(field.position);
  SqlStatus status = connection.Run("ALTER TABLE " + table + " ADD COLUMN " +
                                    connection.dialect().ColumnDeclaration(field));
  // Unique is tested first, so a field with both flags gets the unique index alone.
  if (status == SqlStatus::kOk && (field.type_word & kVOKFieldUnique)) {
    status =
        connection.Run("CREATE UNIQUE INDEX vok_u" + suffix + " ON " + table + "(" + column + ")");
  } else if (status == SqlStatus::kOk && (field.type_word & kVOKFieldIndexed)) {
    status = connection.Run("CREATE INDEX vok_i" + suffix + " ON " + table + "(" + column + ")");
  }
  // The catalog row is written last, so that it never describes a column or an index whose
  // statement failed.
  if (status != SqlStatus::kOk) return status;
  SqlValue params[] = {db_id, int64_t{field.position}, field.name, int64_t{field.type_word}};
  return CatalogClash(connection.Write(connection.dialect().Text(Statement::kAddField), params));
}

SqlStatus ReadNextId(SqlConnection& connection, int64_t db_id, int64_t* next) {
  SqlValue params[] = {db_id};
  *next = 0;
  return connection.Read(ReadKind::kCounter, connection.dialect().Text(Statement::kReadNextId),
                         params, [&](const SqlRow& row) {
                           *next = row.Int(0);
                           return false;
                         });
}

SqlStatus SetNextId(SqlConnection& connection, int64_t db_id, int64_t next) {
  // The new value comes before the database here; the order has to match the placeholders of
  // kSetNextId.
  SqlValue params[] = {next, db_id};
  return connection.Write(connection.dialect().Text(Statement::kSetNextId), params);
}

SqlStatus GiveBackIds(SqlConnection& connection, int64_t db_id, int64_t first,
                      int64_t taken_up_to) {
  // With `first` 10 and `taken_up_to` 15, a counter still at 15 goes back to 10, while one that
  // has moved on to 20 stays.
  SqlValue params[] = {first, db_id, taken_up_to};
  return connection.Write(connection.dialect().Text(Statement::kGiveBackIds), params);
}

}  // namespace vokhost::db
