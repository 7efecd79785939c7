// A backend's own SQL for the engine's statements. The engine takes every
// statement whose text differs from one kind of store to another from the
// dialect its connection speaks (SqlConnection::dialect()): the engine's own
// tables, a database's table with its columns and indexes, the forms of a
// search condition, and the reads of records' rows. The statements every
// backend writes alike (SELECT, INSERT, UPDATE and DELETE over those tables,
// "?" for each parameter, savepoints) are written once, where they are used.
// No backend reads the engine's statements to rewrite them.
#ifndef VOKHOST_DB_DIALECT_H_
#define VOKHOST_DB_DIALECT_H_

#include <span>
#include <string>
#include <string_view>

#include "db/values.h"

namespace vokhost::db {

class Dialect {
 public:
  virtual ~Dialect() = default;

  // The statements that make the engine's tables (the catalog, the
  // preferences and the journal) where they are missing, in order.
  virtual std::span<const char* const> Schema() const = 0;
  // The statements that make the journal's tables and its index where they
  // are missing. Entries are appended in time order, so the sequence orders
  // them by time too and needs no index of its own (pruning takes the
  // oldest first).
  virtual std::span<const char* const> JournalSchema() const = 0;
  // For a store whose transactions read snapshots (SqlConnection::
  // SnapshotReads): the statements that make its commit number.
  virtual std::span<const char* const> SnapshotSchema() const = 0;
  // "CREATE TABLE <table>(vok_id ...)": a database's table, its records'
  // identifier the key, the next one given when none is.
  virtual std::string CreateRecordTable(std::string_view table) const = 0;
  // The declaration of the column of `field` for ALTER TABLE ... ADD COLUMN:
  // its name, its type and its default, the value of a new record.
  virtual std::string ColumnDeclaration(const Field& field) const = 0;

  // A condition that holds iff `value` matches the pattern of the next
  // parameter byte by byte, where % stands for any run of bytes and _ for
  // one byte (no escape character).
  virtual std::string Like(std::string_view value) const = 0;
  // `column` of a decimal field (a text of digits) as a double, to compare.
  virtual std::string DecimalAsReal(std::string_view column) const = 0;

  // The read of the identifier and `columns` ("c0, c1, ...", may be empty)
  // of records; `rest` follows the columns (" FROM t WHERE ... ORDER BY ...").
  virtual RowsQuery SelectRows(std::string_view columns, std::string_view rest) const = 0;
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_DIALECT_H_
