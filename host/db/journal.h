// The change journal: one entry for every field of a record that a request
// added, changed or deleted, kept in the same store as the record and
// written in the request's own transaction, so that an entry exists exactly
// when its change was committed. Entries of a request the host chose not to
// count are written after its roll-back, marked with the reason.
#ifndef VOKHOST_DB_JOURNAL_H_
#define VOKHOST_DB_JOURNAL_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/sql.h"

namespace vokhost::db {

// Who made a request's changes and from where.
struct RequestInfo {
  std::string path;     // the page's or action's path
  std::string login;    // REMOTE_USER; empty without a login
  std::string address;  // the client's address
};

struct JournalEntry {
  int64_t sequence = 0;  // assigned by the store; increases with every entry
  int64_t time_ms = 0;   // milliseconds since 1970-01-01 UTC
  std::string database;  // as the module names it
  int64_t record = 0;
  std::string field;
  std::optional<std::string> old_value;  // none: the record was added
  std::optional<std::string> new_value;  // none: the record was deleted
  RequestInfo request;
  std::string uncounted;  // empty for a committed change, else why it was rolled back
};

// Appends `entries` inside the connection's transaction: numbered by the
// store, or from `first_sequence` on if it is not 0.
SqlStatus AppendJournal(SqlConnection& connection, const std::vector<JournalEntry>& entries,
                        int64_t first_sequence = 0);

// A long import on the embedded store writes its lines and its entries
// ahead, in batches, before the one short step that adds its records. Until
// then its entries (a range of sequence numbers reserved at its start, so
// that entries appended meanwhile follow the range) are pending: readers
// and the pruner skip them while its row in vok_pending_imports exists. The
// import's own transaction deletes that row, so its entries show exactly
// when its records do; an import that fails deletes its entries, then the
// row. A row nobody has touched for kImportLeaseMs was left by a process
// that died (a live import touches it with every batch, and holds the write
// lock from its last batch until it commits).
struct PendingImport {
  int64_t id = 0;
  std::string staging;       // the table its lines are staged in
  int64_t db_id = 0;         // the module database it adds to
  int64_t first_record = 0;  // the record identifiers reserved for it
  int64_t records = 0;
  int64_t first_sequence = 0;  // its entries; none if last < first
  int64_t last_sequence = 0;
};
constexpr int64_t kImportLeaseMs = 60'000;

// The condition (on vok_journal's columns) that an entry is not pending.
extern const char* const kNotPending;

// Reserves `entries` sequence numbers after the last entry and records the
// import (its id is assigned); the caller then writes the last of them
// first. Inside the connection's transaction, with the write lock held.
SqlStatus AddPendingImport(SqlConnection& connection, int64_t entries, int64_t now_ms,
                           PendingImport* import);
// Notes that the import is alive; *found: its row still exists and is not
// being ended (EndImport marks it so with touched_ms -1 first).
SqlStatus TouchPendingImport(SqlConnection& connection, int64_t id, int64_t now_ms, bool* found);
// The imports untouched since before `before_ms`.
SqlStatus ReadPendingImports(SqlConnection& connection, int64_t before_ms,
                             std::vector<PendingImport>* imports);

// Which entries ReadJournal yields; an empty text or a missing value does
// not filter.
struct JournalFilter {
  std::string database;
  std::vector<int64_t> records;  // any of these
  std::string field;
  std::optional<std::string> login;  // "" selects entries made without a login
  int64_t from_ms = 0;               // at or after
  int64_t to_ms = 0;                 // before; 0: no end
  bool newest_first = false;
  int64_t limit = 0;  // 0: all
  int64_t offset = 0;
};

// Calls `on_entry` for each matching entry in sequence order (or the
// reverse), until it returns false.
SqlStatus ReadJournal(SqlConnection& connection, const JournalFilter& filter,
                      const std::function<bool(const JournalEntry&)>& on_entry);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_JOURNAL_H_
