// Pending rows: the record updates a buffered session keeps to itself until
// its transaction ends, and the one place where they reach a store: each is
// written only if its record still holds what the session read (first
// committer wins).
#ifndef VOKHOST_DB_PENDING_ROWS_H_
#define VOKHOST_DB_PENDING_ROWS_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/sql.h"

namespace vokhost::db {

// A record a session has changed but not yet written: the stored values it
// read from its snapshot and the fields it set since.
struct PendingRow {
  std::string table;
  std::string columns;  // of `base`, in order
  std::vector<SqlValue> base;
  std::map<int, SqlValue> changes;  // field position -> new value
};

// By (database identifier, record identifier).
using PendingRows = std::map<std::pair<int64_t, uint32_t>, PendingRow>;

// Writes one changed record on `connection` if the record still holds the
// values the session read: kBusy if it changed or went away since.
SqlStatus WritePendingRow(SqlConnection& connection, uint32_t id, const PendingRow& row);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_PENDING_ROWS_H_
