// A backend's own SQL for the engine's statements. The engine takes them
// from the dialect its connection speaks (SqlConnection::dialect()): the
// engine's own tables, a database's table with its columns, the forms of a
// search condition, the reads of records' rows, the catalog's, the
// journal's and a record's statements. Where SQLite and PostgreSQL write a
// statement alike, Dialect writes it once in standard SQL, "?" for each
// parameter, and a dialect overrides only what its store writes otherwise.
// No backend reads the engine's statements to rewrite them.
#ifndef VOKHOST_DB_DIALECT_H_
#define VOKHOST_DB_DIALECT_H_

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "db/values.h"

namespace vokhost::db {

// The engine's statements of fixed text, by name: each one's parameters in
// order, and after "->" the columns it yields.
enum class Statement {
  kFindDatabase,        // name -> db_id, and position, name, type_word of each field
  kReadFields,          // db_id -> position, name, type_word of each field in order
  kAddDatabase,         // name; its counter of identifiers starts at 1
  kAddField,            // db_id, position, name, type_word
  kReadNextId,          // db_id -> next_id
  kSetNextId,           // next_id, db_id
  kGiveBackIds,         // next_id, db_id, the next_id it must still hold
  kLastJournalEntry,    // -> the highest sequence number of the journal
  kAddPendingImport,    // staging, db_id, first_record, records, first_seq, last_seq, touched_ms
  kTouchPendingImport,  // touched_ms, import_id, of an import not yet ended
  kReadPendingImports,  // touched_ms before -> import_id, staging, db_id, first_record,
                        // records, first_seq, last_seq, in order
};

class Dialect {
 public:
  virtual ~Dialect() = default;

  // The text of `statement`.
  virtual std::string_view Text(Statement statement) const;
  // Appends `rows` rows to the journal, each of time_ms, db_name, record_id,
  // field_name, old_value, new_value, path, login_name, address and
  // uncounted, after its seq if `numbered`.
  virtual std::string AppendJournalRows(bool numbered, size_t rows) const;

  // A record of `table` by its key (the last parameter): reads `columns`
  // ("vok_id" or "c0, c1, ..."), sets the columns of `changes` (their
  // values the parameters before), deletes it.
  virtual std::string ReadRecord(std::string_view table, std::string_view columns) const;
  virtual std::string UpdateRecord(std::string_view table,
                                   const std::map<int, SqlValue>& changes) const;
  virtual std::string DeleteRecord(std::string_view table) const;
  // Adds a record of `table`: its identifier, then the columns of `values`.
  virtual std::string AddRecord(std::string_view table,
                                const std::map<int, SqlValue>& values) const;
  // Counts and deletes every record of `table`.
  virtual std::string CountRecords(std::string_view table) const;
  virtual std::string DeleteRecords(std::string_view table) const;

  // The statements that make the catalog's and the preferences' tables
  // where they are missing, in order.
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
