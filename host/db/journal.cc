// The journal's table: appending in batches and filtered reads.
#include "db/journal.h"

#include <algorithm>

namespace vokhost::db {

const char* const kJournalSchema[2] = {
    "CREATE TABLE IF NOT EXISTS vok_journal(seq INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL, "
    "db_name BLOB NOT NULL, record_id INTEGER NOT NULL, field_name BLOB NOT NULL, old_value BLOB, "
    "new_value BLOB, path BLOB NOT NULL, login_name BLOB NOT NULL, address BLOB NOT NULL, "
    "uncounted BLOB NOT NULL)",
    "CREATE INDEX IF NOT EXISTS vok_journal_record ON vok_journal(db_name, record_id)",
};

namespace {

constexpr size_t kColumns = 10;
constexpr size_t kBatch = 64;  // rows per INSERT, well inside every backend's parameter limit
constexpr const char* kSelect =
    "SELECT seq, time_ms, db_name, record_id, field_name, old_value, new_value, path, login_name, "
    "address, uncounted FROM vok_journal";

SqlValue Optional(const std::optional<std::string>& value) {
  return value ? SqlValue(*value) : SqlValue();
}

std::string Text(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  return std::string();
}

std::optional<std::string> OptionalText(const SqlValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return Text(value);
}

}  // namespace

SqlStatus AppendJournal(SqlConnection& connection, const std::vector<JournalEntry>& entries) {
  std::vector<SqlValue> params;
  for (size_t begin = 0; begin < entries.size(); begin += kBatch) {
    size_t end = std::min(entries.size(), begin + kBatch);
    std::string sql =
        "INSERT INTO vok_journal(time_ms, db_name, record_id, field_name, old_value, new_value, "
        "path, login_name, address, uncounted) VALUES";
    params.clear();
    params.reserve((end - begin) * kColumns);
    for (size_t i = begin; i < end; ++i) {
      const JournalEntry& e = entries[i];
      sql += i == begin ? "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
      params.insert(params.end(), {SqlValue(e.time_ms), SqlValue(e.database), SqlValue(e.record),
                                   SqlValue(e.field), Optional(e.old_value), Optional(e.new_value),
                                   SqlValue(e.request.path), SqlValue(e.request.login),
                                   SqlValue(e.request.address), SqlValue(e.uncounted)});
    }
    SqlStatus status = connection.Run(sql, params);
    if (status != SqlStatus::kOk) return status;
  }
  return SqlStatus::kOk;
}

SqlStatus ReadJournal(SqlConnection& connection, const JournalFilter& filter,
                      const std::function<bool(const JournalEntry&)>& on_entry) {
  std::string where;
  std::vector<SqlValue> params;
  auto condition = [&](const std::string& text) {
    where += (where.empty() ? " WHERE " : " AND ") + text;
  };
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
  if (filter.login) {
    condition("login_name = ?");
    params.emplace_back(*filter.login);
  }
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
  if (filter.limit > 0) {
    sql += " LIMIT ? OFFSET ?";
    params.emplace_back(filter.limit);
    params.emplace_back(filter.offset);
  }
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
