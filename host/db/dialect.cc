// The engine's statements in the standard SQL that SQLite and PostgreSQL
// both speak; a dialect writes otherwise what its store does.
#include "db/dialect.h"

namespace vokhost::db {

// The result is a view, so an override must also return text that outlives the call, as the
// literals here do. Callers bind by position, so the order of the placeholders has to stay as the
// Statement enumerators list it.
std::string_view Dialect::Text(Statement statement) const {
  switch (statement) {
    case Statement::kFindDatabase:
      // The left join keeps a database without fields: it yields one row whose field columns are
      // NULL, while an unknown name yields no row.
      return "SELECT d.db_id, f.position, f.name, f.type_word FROM vok_databases d LEFT JOIN "
             "vok_fields f ON f.db_id = d.db_id WHERE d.name = ? ORDER BY f.position";
    case Statement::kReadFields:
      return "SELECT position, name, type_word FROM vok_fields WHERE db_id = ? ORDER BY position";
    case Statement::kAddDatabase:
      return "INSERT INTO vok_databases(name, next_id) VALUES(?, 1)";
    case Statement::kAddField:
      return "INSERT INTO vok_fields(db_id, position, name, type_word) VALUES(?, ?, ?, ?)";
    case Statement::kReadNextId:
      return "SELECT next_id FROM vok_databases WHERE db_id = ?";
    case Statement::kSetNextId:
      return "UPDATE vok_databases SET next_id = ? WHERE db_id = ?";
    case Statement::kGiveBackIds:
      // The last condition makes this a compare-and-set. To give back 10 to 14 the counter goes
      // from 15 to 10, but if it has moved on to 16 no row changes.
      return "UPDATE vok_databases SET next_id = ? WHERE db_id = ? AND next_id = ?";
    case Statement::kLastJournalEntry:
      // On an empty journal this still yields one row, holding NULL.
      return "SELECT MAX(seq) FROM vok_journal";
    case Statement::kAddPendingImport:
      return "INSERT INTO vok_pending_imports(staging, db_id, first_record, records, first_seq, "
             "last_seq, touched_ms) VALUES(?, ?, ?, ?, ?, ?, ?)";
    case Statement::kTouchPendingImport:
      // A negative touched_ms marks an import that has ended, and a touch must not revive it.
      return "UPDATE vok_pending_imports SET touched_ms = ? WHERE import_id = ? AND "
             "touched_ms >= 0";
    case Statement::kReadPendingImports:
      return "SELECT import_id, staging, db_id, first_record, records, first_seq, last_seq FROM "
             "vok_pending_imports WHERE touched_ms < ? ORDER BY import_id";
  }
  return {};
}

// Needs at least one row, since the text would otherwise stop at VALUES. Each row takes 10
// parameters, or 11 when numbered, so two unnumbered rows bind 20.
std::string Dialect::AppendJournalRows(bool numbered, size_t rows) const {
  std::string sql = numbered ? "INSERT INTO vok_journal(seq, " : "INSERT INTO vok_journal(";
  sql +=
      "time_ms, db_name, record_id, field_name, old_value, new_value, path, login_name, "
      "address, uncounted) VALUES";
  for (size_t i = 0; i < rows; ++i) {
    sql += i == 0 ? "(" : ", (";
    sql += numbered ? "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  }
  return sql;
}

std::string Dialect::ReadRecord(std::string_view table, std::string_view columns) const {
  std::string sql = "SELECT ";
  ((sql += columns) += " FROM ") += table;
  return sql + " WHERE vok_id = ?";
}

// The map runs in ascending position, and the values must be bound in that order with the
// identifier last: changes at 2 and 5 give "SET c2 = ?, c5 = ?". An empty map would leave SET with
// nothing after it.
std::string Dialect::UpdateRecord(std::string_view table,
                                  const std::map<int, SqlValue>& changes) const {
  std::string sql = "UPDATE ";
  (sql += table) += " SET ";
  bool first = true;
  for (const auto& [position, value] : changes) {
    if (!first) sql += ", ";
    first = false;
    sql += ColumnName(position);
    sql += " = ?";
  }
  return sql + " WHERE vok_id = ?";
}

std::string Dialect::DeleteRecord(std::string_view table) const {
  // Builds on the virtual DeleteRecords, so an override of that changes this statement too and
  // must leave text that a WHERE can follow.
  return DeleteRecords(table) + " WHERE vok_id = ?";
}

std::string Dialect::AddRecord(std::string_view table,
                               const std::map<int, SqlValue>& values) const {
  std::string sql = "INSERT INTO ";
  (sql += table) += "(vok_id";
  // Starts with the identifier's placeholder and grows in step with the column list. With no
  // values the statement is still complete, and the other columns take their declared defaults.
  std::string marks = "?";
  for (const auto& [position, value] : values) {
    sql += ", ";
    sql += ColumnName(position);
    marks += ", ?";
  }
  return sql + ") VALUES(" + marks + ")";
}

std::string Dialect::CountRecords(std::string_view table) const {
  std::string sql = "SELECT COUNT(*) FROM ";
  return sql += table;
}

std::string Dialect::DeleteRecords(std::string_view table) const {
  std::string sql = "DELETE FROM ";
  return sql += table;
}

}  // namespace vokhost::db
