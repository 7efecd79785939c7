// The store's own statements: short reads and writes on a store's own
// connection, outside any request's transaction (the region preferences,
// the health check, the journal's notes and pruning, the host's pages), each
// taking the store's write lock as a request would so that it never waits
// on a transaction of this process.
#ifndef VOKHOST_DB_OWN_STATEMENTS_H_
#define VOKHOST_DB_OWN_STATEMENTS_H_

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/journal.h"
#include "db/store.h"

namespace vokhost::db {

using LogFn = std::function<void(const std::string&)>;

// Runs `read` on the store's own connection and ends the read's
// transaction on a store that locks rows. Returns what `read` returned.
template <typename Read>
bool ReadOwn(Store& store, Read read) {
  return store.WithOwnConnection([&](SqlConnection& connection) {
    bool ok = read(connection);
    if (!store.serialised()) connection.Rollback();
    return ok;
  });
}

// Runs one statement as a transaction of its own, holding the write lock
// (on a store that locks rows, a locking transaction: this write replaces
// whatever the row holds). `done` sees the connection after the statement
// succeeded. Returns true iff it was committed.
bool WriteOwn(Store& store, const LogFn& log, std::string_view sql,
              std::span<const SqlValue> params,
              const std::function<void(SqlConnection&)>& done = nullptr);

// Appends journal entries in a transaction of their own, holding the write
// lock like a request. Returns true iff they were committed.
bool AppendOwn(Store& store, const std::vector<JournalEntry>& entries);

// True iff the store answers a read of its catalog.
bool Answers(Store& store);

// The region preferences (vok_preferences) of a store.
std::optional<std::string> ReadPreference(Store& store, const LogFn& log, std::string_view region,
                                          std::string_view key);
bool WritePreference(Store& store, const LogFn& log, std::string_view region, std::string_view key,
                     std::string_view value);
bool DeletePreference(Store& store, const LogFn& log, std::string_view region,
                      std::string_view key);
// Saves the value when the key is absent or its value sorts before
// replace_below, in one statement: *claimed tells whether it did.
bool ClaimPreferenceRow(Store& store, const LogFn& log, std::string_view region,
                        std::string_view key, std::string_view value,
                        std::string_view replace_below, bool* claimed);
// Deletes the keys of the regions matching the LIKE pattern region_like
// whose values sort before `value`.
bool DeletePreferencesBefore(Store& store, const LogFn& log, std::string_view region_like,
                             std::string_view value);
// Deletes every key of region.
bool DeleteRegion(Store& store, const LogFn& log, std::string_view region);
// The number of region's keys whose values sort after `after`, and the
// greatest of those values ("" when none).
bool CountPreferenceValues(Store& store, const LogFn& log, std::string_view region,
                           std::string_view after, int64_t* count, std::string* latest);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_OWN_STATEMENTS_H_
