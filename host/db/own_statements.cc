// The store's own statements, and the preferences written with them.
#include "db/own_statements.h"

namespace vokhost::db {

// Takes one of three paths by the kind of store: a writer the store hands out, a locking
// transaction, or a lone statement under the write lock. `done` may run before the commit, so what
// it recorded counts only when this returns true.
bool WriteOwn(Store& store, const LogFn& log, std::string_view sql,
              std::span<const SqlValue> params, const std::function<void(SqlConnection&)>& done) {
  if (!store.Intact(log)) return false;
  if (store.snapshots()) {
    return store.Write([&](SqlConnection& writer) {
      SqlStatus status = writer.Write(sql, params);
      if (status == SqlStatus::kOk && done) done(writer);
      return status;
    }) == SqlStatus::kOk;
  }
  if (!store.serialised()) {
    // A snapshot's write would fail where another host changed the row
    // meanwhile.
    return store.WithOwnConnection([&](SqlConnection& connection) {
      if (connection.BeginLocking() == SqlStatus::kOk &&
          connection.Write(sql, params) == SqlStatus::kOk) {
        if (done) done(connection);
        if (connection.Commit() == SqlStatus::kOk) return true;
      }
      // Reached when the begin, the write or the commit failed, so that the store's own connection
      // is not left inside a transaction for its next user.
      connection.Rollback();
      return false;
    });
  }
  if (!store.write_lock().Acquire(store.busy_timeout())) return false;
  bool ok = store.WithOwnConnection([&](SqlConnection& connection) {
    // No begin or commit here: a single statement is a transaction by itself.
    if (connection.Write(sql, params) != SqlStatus::kOk) return false;
    if (done) done(connection);
    return true;
  });
  store.write_lock().Release();
  return ok;
}

// The entries share one transaction, so that either all of them are kept or none.
bool AppendOwn(Store& store, const std::vector<JournalEntry>& entries) {
  if (store.snapshots()) {
    return store.Write([&](SqlConnection& writer) { return AppendJournal(writer, entries); }) ==
           SqlStatus::kOk;
  }
  // Only a serialised store has its lock taken; the release below tests the same condition, which
  // keeps the two paired.
  if (store.serialised() && !store.write_lock().Acquire(store.busy_timeout())) return false;
  bool ok = store.WithOwnConnection([&](SqlConnection& connection) {
    if (connection.BeginWrite() == SqlStatus::kOk &&
        AppendJournal(connection, entries) == SqlStatus::kOk &&
        connection.Commit() == SqlStatus::kOk) {
      return true;
    }
    connection.Rollback();
    return false;
  });
  if (store.serialised()) store.write_lock().Release();
  return ok;
}

// Only the status counts, not the number read: an empty catalog still answers, while a missing
// table fails.
bool Answers(Store& store) {
  return ReadOwn(store, [](SqlConnection& connection) {
    return connection.Run("SELECT count(*) FROM vok_databases", {},
                          [](const SqlRow&) { return false; }) == SqlStatus::kOk;
  });
}

// An absent key gives nullopt, while a stored value that is not text gives an empty string, so
// callers can tell the two apart.
std::optional<std::string> ReadPreference(Store& store, const LogFn& log, std::string_view region,
                                          std::string_view key) {
  if (!store.Intact(log)) return std::nullopt;
  std::optional<std::string> value;
  ReadOwn(store, [&](SqlConnection& connection) {
    SqlValue params[] = {std::string(region), std::string(key)};
    SqlStatus status =
        connection.Run("SELECT value FROM vok_preferences WHERE region = ? AND key = ?", params,
                       [&](const SqlRow& row) {
                         SqlValue stored = row.Get(0);
                         const auto* text = std::get_if<std::string>(&stored);
                         value = text ? *text : std::string();
                         return false;
                       });
    // A read that failed after its row arrived must not pass as an answer.
    if (status != SqlStatus::kOk) value.reset();
    return true;
  });
  return value;
}

bool WritePreference(Store& store, const LogFn& log, std::string_view region, std::string_view key,
                     std::string_view value) {
  SqlValue params[] = {std::string(region), std::string(key), std::string(value)};
  return WriteOwn(store, log,
                  "INSERT INTO vok_preferences(region, key, value) VALUES(?, ?, ?) "
                  "ON CONFLICT(region, key) DO UPDATE SET value = excluded.value",
                  params);
}

// Removing an absent key also returns true, since a DELETE that matches no row still succeeds.
bool DeletePreference(Store& store, const LogFn& log, std::string_view region,
                      std::string_view key) {
  SqlValue params[] = {std::string(region), std::string(key)};
  return WriteOwn(store, log, "DELETE FROM vok_preferences WHERE region = ? AND key = ?", params);
}

// With "100" stored, replace_below "200" and value "300", the row is replaced, one change is
// counted and *claimed is true. A second caller with the same arguments finds "300", changes
// nothing and gets *claimed false, though the call still returns true. Values compare as text, so
// "9" is not below "10": numbers need a fixed width.
bool ClaimPreferenceRow(Store& store, const LogFn& log, std::string_view region,
                        std::string_view key, std::string_view value,
                        std::string_view replace_below, bool* claimed) {
  SqlValue params[] = {std::string(region), std::string(key), std::string(value),
                       std::string(replace_below)};
  *claimed = false;
  return WriteOwn(store, log,
                  "INSERT INTO vok_preferences(region, key, value) VALUES(?, ?, ?) "
                  "ON CONFLICT(region, key) DO UPDATE SET value = excluded.value "
                  "WHERE vok_preferences.value < ?",
                  params,
                  [claimed](SqlConnection& connection) { *claimed = connection.Changes() > 0; });
}

// The comparison is strict, so a value equal to the bound stays. In region_like, % and _ act as
// wildcards.
bool DeletePreferencesBefore(Store& store, const LogFn& log, std::string_view region_like,
                             std::string_view value) {
  SqlValue params[] = {std::string(region_like), std::string(value)};
  return WriteOwn(store, log, "DELETE FROM vok_preferences WHERE region LIKE ? AND value < ?",
                  params);
}

bool DeleteRegion(Store& store, const LogFn& log, std::string_view region) {
  SqlValue params[] = {std::string(region)};
  return WriteOwn(store, log, "DELETE FROM vok_preferences WHERE region = ?", params);
}

bool CountPreferenceValues(Store& store, const LogFn& log, std::string_view region,
                           std::string_view after, int64_t* count, std::string* latest) {
  *count = 0;
  latest->clear();
  if (!store.Intact(log)) return false;
  bool ok = false;
  ReadOwn(store, [&](SqlConnection& connection) {
    SqlValue params[] = {std::string(region), std::string(after)};
    // The aggregate yields one row even when nothing matches. With values "10", "20" and "30" and
    // `after` "10", *count is 2 and *latest is "30"; with none above, max is NULL, not text, and
    // *latest stays empty.
    ok = connection.Run(
             "SELECT count(*), max(value) FROM vok_preferences WHERE region = ? AND value > ?",
             params, [&](const SqlRow& row) {
               *count = row.Int(0);
               SqlValue greatest = row.Get(1);
               if (const auto* text = std::get_if<std::string>(&greatest)) *latest = *text;
               return false;
             }) == SqlStatus::kOk;
    return ok;
  });
  return ok;
}

}  // namespace vokhost::db
