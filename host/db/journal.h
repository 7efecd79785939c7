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

// The statements that create the journal's table and its index. Entries
// are appended in time order, so the sequence orders them by time too and
// needs no index of its own (pruning takes the oldest first).
extern const char* const kJournalSchema[2];

// Appends `entries` (sequence ignored) inside the connection's transaction.
SqlStatus AppendJournal(SqlConnection& connection, const std::vector<JournalEntry>& entries);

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
