// A handle: one database a session opened, with its fields, its selection
// (the window of it read so far) and its current record.
#ifndef VOKHOST_DB_HANDLE_H_
#define VOKHOST_DB_HANDLE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/row_cache.h"
#include "db/sql.h"
#include "db/values.h"

namespace vokhost::db {

// The record identifier as a field.
const Field& Identifier();

// One open database of a session, with its selection and current record.
struct Handle {
  int64_t db_id = 0;
  std::string name;
  std::string table;
  uint32_t mode = 0;
  bool journaled = false;  // its changes go to the journal
  std::vector<Field> fields;
  // The fields were taken from the engine's kept catalog, not read in this
  // transaction: the list is the start of the current one (fields are only
  // ever appended), and is read again before the engine tells the fields,
  // or answers that one does not exist.
  bool fields_kept = false;
  std::string columns;    // "c0, c1, ..." of every field
  std::string row_query;  // reads one record's `columns` by key; built at first use

  // The selection: every record until it is first needed, else the
  // records `query` yielded when the selection was fixed (a search, or the
  // first use of every record), in its order. Only a window of their
  // identifiers is read at a time, `ids` from position `window` (on the
  // embedded store, in identifier order, a window read on from the last one
  // is added to it), until all of them are needed (`complete`). The transaction's snapshot keeps
  // later windows as the first one was, and the session fixes the whole list before its own writes
  // could change it (Session::Impl::ReadWholeSelectionsBeforeWrite).
  bool every_record = true;
  std::string from;   // " FROM t [WHERE ..] ORDER BY .."
  RowsQuery query;    // "SELECT vok_id[, columns]" `from`
  std::string where;  // the selection's condition, empty for every record
  // For a selection in identifier order (`by_id`) the next window is sought
  // with the query of the records after a given identifier ("... WHERE
  // [(..) AND] vok_id > ? ORDER BY vok_id"), not counted off from the first
  // record. It is built at its first use (Session::Impl::NextQuery), as are
  // the count of the selection and of the records before an identifier.
  bool by_id = false;
  RowsQuery next_query;
  std::vector<SqlValue> query_params;
  bool with_rows = false;  // the query also yields `columns`, for `window_rows`
  bool complete = false;
  size_t window = 0;
  std::vector<uint32_t> ids;
  std::optional<size_t> size;  // the number of records, once known
  size_t position = 0;
  bool has_current = false;
  // The rows of the window, read with it while `window_generation` holds.
  std::vector<RowCache::Row> window_rows;
  uint64_t window_generation = ~uint64_t{0};
  bool window_held = false;  // its records stay as read until the transaction ends

  // CreateRecord makes a new record current until AddRecord stores it; the
  // stored record then stays current (outside the selection) until a move.
  bool creating = false;
  uint32_t added = 0;
  std::map<int, SqlValue> edits;  // field position -> value not yet stored

  // The current record as last read (shared with the store's row cache).
  uint32_t row_id = 0;
  uint64_t row_generation = ~uint64_t{0};
  bool row_found = false;
  // The record stays as read until the transaction ends: read from the
  // transaction's snapshot, or locked.
  bool row_held = false;
  RowCache::Row row;
  const SqlValue& Value(const Field& field) const {
    return (*row)[static_cast<size_t>(field.position)];
  }

  void ResetRecord() {
    creating = false;
    added = 0;
    edits.clear();
  }
  // CreateRecord: a new record, current until AddRecord stores it.
  void BeginNewRecord() {
    ResetRecord();
    creating = true;
  }
  // ClearSearch: every record again, none current.
  void ClearSelection() {
    every_record = true;
    ids.clear();
    complete = false;
    has_current = false;
    position = 0;
    ResetRecord();
  }
  void SetFields(std::vector<Field> list) {
    fields = std::move(list);
    columns.clear();
    for (const Field& field : fields) {
      if (!columns.empty()) columns += ", ";
      columns += ColumnName(field.position);
    }
    row_query.clear();
    row_generation = ~uint64_t{0};
    with_rows = false;  // a query fixed before yields the old columns only
  }
  // Names are told apart without regard to case; modules mostly spell them
  // as they were defined, which the first pass finds without folding case.
  const Field* FindField(std::string_view field_name) const {
    for (const Field& field : fields) {
      if (field.name == field_name) return &field;
    }
    for (const Field& field : fields) {
      if (SameName(field.name, field_name)) return &field;
    }
    return nullptr;
  }
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_HANDLE_H_
