// Pending rows: the check and write of a buffered update.
#include "db/pending_rows.h"

#include "db/dialect.h"

namespace vokhost::db {

// Reads the record again and compares it with the base field by field: a session that read 5 where
// 6 is now stored gets kBusy and writes nothing.
SqlStatus WritePendingRow(SqlConnection& connection, uint32_t id, const PendingRow& row) {
  SqlValue key[] = {int64_t{id}};
  bool same = false;
  const Dialect& dialect = connection.dialect();
  SqlStatus status = connection.Read(ReadKind::kRecord, dialect.ReadRecord(row.table, row.columns),
                                     key, [&](const SqlRow& stored) {
                                       // Unequal column counts settle it before base is indexed. A
                                       // missing record never gets here, so `same` stays false.
                                       same = stored.Columns() == static_cast<int>(row.base.size());
                                       for (int i = 0; same && i < stored.Columns(); ++i)
                                         same = stored.Get(i) == row.base[i];
                                       return false;
                                     });
  if (status != SqlStatus::kOk) return status;
  if (!same) return SqlStatus::kBusy;
  std::vector<SqlValue> params;
  // The map yields the changes by field position and the identifier goes last; UpdateRecord's
  // placeholders must follow that order.
  for (const auto& [position, value] : row.changes) params.push_back(value);
  params.emplace_back(int64_t{id});
  return connection.Write(dialect.UpdateRecord(row.table, row.changes), params);
}

}  // namespace vokhost::db
