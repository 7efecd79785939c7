// The journal's table: appending in batches and filtered reads.
#include "db/journal.h"

#include <algorithm>

#include "db/dialect.h"

namespace vokhost::db {

// Both ends of the range are hidden, since BETWEEN is inclusive. The condition names vok_journal
// itself, so a query using it must not give that table an alias.
const char* const kNotPending =
    "NOT EXISTS (SELECT 1 FROM vok_pending_imports p WHERE vok_journal.seq BETWEEN p.first_seq "
    "AND p.last_seq)";

namespace {

// Counts the columns bound for each row without seq, which adds one more when the caller numbers
// the rows.
constexpr size_t kColumns = 10;
constexpr size_t kBatch = 64;  // rows per INSERT, well inside every backend's parameter limit
constexpr const char* kSelect =
    "SELECT seq, time_ms, db_name, record_id, field_name, old_value, new_value, path, login_name, "
    "address, uncounted FROM vok_journal";

SqlValue Optional(const std::optional<std::string>& value) {
  return value ? SqlValue(*value) : SqlValue();
}

// An integer becomes its decimal text, so 42 reads as "42"; null and other types give an empty
// string.
std::string Text(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  return std::string();
}

// Keeps null apart from an empty string, so an absent old or new value survives the round trip
// through Optional.
std::optional<std::string> OptionalText(const SqlValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return Text(value);
}

}  // namespace

SqlStatus AppendJournal(SqlConnection& connection, const std::vector<JournalEntry>& entries,
                        int64_t first_sequence) {
  const bool numbered = first_sequence != 0;
  std::vector<SqlValue> params;
  for (size_t begin = 0; begin < entries.size(); begin += kBatch) {
    size_t end = std::min(entries.size(), begin + kBatch);
    std::string sql = connection.dialect().AppendJournalRows(numbered, end - begin);
    params.clear();
    params.reserve((end - begin) * (kColumns + 1));
    for (size_t i = begin; i < end; ++i) {
      const JournalEntry& e = entries[i];
      if (numbered) params.emplace_back(first_sequence + static_cast<int64_t>(i));
      params.insert(params.end(), {SqlValue(e.time_ms), SqlValue(e.database), SqlValue(e.record),
                                   SqlValue(e.field), Optional(e.old_value), Optional(e.new_value),
                                   SqlValue(e.request.path), SqlValue(e.request.login),
                                   SqlValue(e.request.address), SqlValue(e.uncounted)});
    }
    SqlStatus status = connection.RunLater(sql, params);
    if (status != SqlStatus::kOk) return status;
  }
  return SqlStatus::kOk;
}

SqlStatus AddPendingImport(SqlConnection& connection, int64_t entries, int64_t now_ms,
                           PendingImport* import) {
  int64_t last = 0;
  SqlStatus status = connection.Run(connection.dialect().Text(Statement::kLastJournalEntry), {},
                                    [&](const SqlRow& row) {
                                      last = row.Int(0);
                                      return false;
                                    });
  if (status != SqlStatus::kOk) return status;
  import->first_sequence = last + 1;
  import->last_sequence = last + entries;
  SqlValue params[] = {import->staging, import->db_id,          import->first_record,
                       import->records, import->first_sequence, import->last_sequence,
                       now_ms};
  status = connection.Write(connection.dialect().Text(Statement::kAddPendingImport), params);
  if (status == SqlStatus::kOk) import->id = connection.LastInsertId();
  return status;
}

SqlStatus TouchPendingImport(SqlConnection& connection, int64_t id, int64_t now_ms, bool* found) {
  SqlValue params[] = {now_ms, id};
  SqlStatus status =
      connection.Write(connection.dialect().Text(Statement::kTouchPendingImport), params);
  *found = status == SqlStatus::kOk && connection.Changes() == 1;
  return status;
}

SqlStatus ReadPendingImports(SqlConnection& connection, int64_t before_ms,
                             std::vector<PendingImport>* imports) {
  SqlValue params[] = {before_ms};
  return connection.Run(connection.dialect().Text(Statement::kReadPendingImports), params,
                        [&](const SqlRow& row) {
                          PendingImport& import = imports->emplace_back();
                          import.id = row.Int(0);
                          import.staging = Text(row.Get(1));
                          import.db_id = row.Int(2);
                          import.first_record = row.Int(3);
                          import.records = row.Int(4);
                          import.first_sequence = row.Int(5);
                          import.last_sequence = row.Int(6);
                          return true;
                        });
}

SqlStatus ReadJournal(SqlConnection& connection, const JournalFilter& filter,
                      const std::function<bool(const JournalEntry&)>& on_entry) {
  std::string where;
  std::vector<SqlValue> params;
  // Placeholders are matched by position, so each condition must push its values in the order its
  // text is added.
  auto condition = [&](const std::string& text) {
    where += (where.empty() ? " WHERE " : " AND ") + text;
  };
  condition(kNotPending);
  if (!filter.database.empty()) {
    condition("db_name = ?");
    params.emplace_back(filter.database);
  }
  if (!filter.records.empty()) {
    std::string list;
    for (int64_t record : filter.records) {
      list += list.empty() ? "?" : ", ?";
      params.emplace_back(record);
    }
    condition("record_id IN (" + list + ")");
  }
  if (!filter.field.empty()) {
    condition("field_name = ?");
    params.emplace_back(filter.field);
  }
  // Unlike database and field, where empty means no filter, an empty login that is set matches
  // rows with an empty login.
  if (filter.login) {
    condition("login_name = ?");
    params.emplace_back(*filter.login);
  }
  // The start is inclusive and the end exclusive, so adjoining periods share no row.
  if (filter.from_ms > 0) {
    condition("time_ms >= ?");
    params.emplace_back(filter.from_ms);
  }
  if (filter.to_ms > 0) {
    condition("time_ms < ?");
    params.emplace_back(filter.to_ms);
  }
  std::string sql =
      kSelect + where + (filter.newest_first ? " ORDER BY seq DESC" : " ORDER BY seq");
  // The offset counts only together with a limit.
  if (filter.limit > 0) {
    sql += " LIMIT ? OFFSET ?";
    params.emplace_back(filter.limit);
    params.emplace_back(filter.offset);
  }
  // One entry is reused for all rows, so a callback that keeps it must copy it. Column indexes
  // follow the order in kSelect.
  JournalEntry entry;
  return connection.Run(sql, params, [&](const SqlRow& row) {
    entry.sequence = row.Int(0);
    entry.time_ms = row.Int(1);
    entry.database = Text(row.Get(2));
    entry.record = row.Int(3);
    entry.field = Text(row.Get(4));
    entry.old_value = OptionalText(row.Get(5));
    entry.new_value = OptionalText(row.Get(6));
    entry.request.path = Text(row.Get(7));
    entry.request.login = Text(row.Get(8));
    entry.request.address = Text(row.Get(9));
    entry.uncounted = Text(row.Get(10));
    return on_entry(entry);
  });
}

}  // namespace vokhost::db
