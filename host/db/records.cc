// Record reads and writes: the current record's values (a value set but
// not stored, the window's row, the store's row cache, or a read by key,
// with the session's pending updates on top), and adding, updating and
// erasing records with their journal entries.
#include <algorithm>

#include "db/catalog.h"
#include "db/dialect.h"
#include "db/session.h"

namespace vokhost::db {

VOKCode Session::Impl::ReadRow(Handle& handle, uint32_t id) {
  if (handle.row_id == id && handle.row_generation == generation) return kVOKOk;
  handle.row_found = false;
  handle.row.reset();
  // A buffered session's snapshot may take the record from the store's row
  // cache, and offers it what it read.
  bool cached = mode == Mode::kBuffered && snapshot_number != 0 && !handle.fields.empty();
  handle.row_held = false;
  if (const RowCache::Row* read = WindowRow(handle, id)) {
    handle.row_found = true;
    handle.row = *read;
    handle.row_held = handle.window_held;
  } else if (cached && (handle.row = store->rows().Find(handle.db_id, id, handle.fields.size(),
                                                        snapshot_number))) {
    handle.row_found = true;
  } else {
    if (handle.row_query.empty()) {
      handle.row_query = connection->dialect().ReadRecord(
          handle.table, handle.columns.empty() ? std::string_view("vok_id") : handle.columns);
    }
    SqlValue params[] = {int64_t{id}};
    std::vector<SqlValue> values;
    VOKCode code =
        Check(connection->Read(ReadKind::kRecord, handle.row_query, params, [&](const SqlRow& row) {
          handle.row_found = true;
          values.reserve(static_cast<size_t>(row.Columns()));
          for (int i = 0; i < row.Columns(); ++i) values.push_back(row.Get(i));
          return false;
        }));
    if (code != kVOKOk) return code;
    handle.row = std::make_shared<const std::vector<SqlValue>>(std::move(values));
    handle.row_held = mode == Mode::kDirect;  // from the snapshot, or locked by key
    if (cached && handle.row_found) {
      store->rows().Offer(handle.db_id, id, snapshot_number, handle.row);
    }
  }
  auto changed = pending.find({handle.db_id, id});
  if (changed != pending.end() && handle.row_found) {
    std::vector<SqlValue> values = *handle.row;
    for (const auto& [position, value] : changed->second.changes)
      values[static_cast<size_t>(position)] = value;
    handle.row = std::make_shared<const std::vector<SqlValue>>(std::move(values));
  }
  handle.row_id = id;
  handle.row_generation = generation;
  return kVOKOk;
}

VOKCode Session::Impl::SetValue(Handle& handle, const std::string& name, const CellValue& cell) {
  if (SameName(name, VOK_ID_FIELD_NAME)) return kVOKHostRefused;
  const Field* field = handle.FindField(name);
  if (field == nullptr) return kVOKHostNotFound;
  uint32_t id = 0;
  if (!handle.creating && !CurrentId(handle, &id)) return kVOKHostNoCurrent;
  SqlValue stored;
  VOKCode code = ToStored(*field, cell, &stored);
  if (code != kVOKOk) return code;
  handle.edits[field->position] = std::move(stored);
  return kVOKOk;
}

VOKCode Session::Impl::RecordCount(Handle& handle, int64_t* count) {
  return Check(
      connection->Run(connection->dialect().CountRecords(handle.table), {}, [&](const SqlRow& row) {
        *count = row.Int(0);
        return false;
      }));
}

VOKCode Session::Impl::AddRecord(Handle& handle) {
  if (!handle.creating) return kVOKHostNoCurrent;
  VOKCode code = Escalate();
  if (code == kVOKOk) code = ReadWholeSelectionsBeforeWrite(handle.db_id, nullptr);
  if (code != kVOKOk) return code;
  int64_t id = 0;
  code = Check(ReadNextId(*connection, handle.db_id, &id));
  if (code != kVOKOk) return code;
  if (id < 1 || id > kMaxRecordId) return kVOKHostStorageError;
  std::vector<SqlValue> params{id};
  for (const auto& [position, value] : handle.edits) params.push_back(value);
  DropCachedRow(handle.db_id, static_cast<uint32_t>(id));
  code =
      Check(connection->Write(connection->dialect().AddRecord(handle.table, handle.edits), params));
  if (code != kVOKOk) return code;
  ++generation;
  // The fields the module set; a record added with none set shows as its
  // identifier.
  for (const auto& [position, value] : handle.edits) {
    Journal(handle, id, handle.fields[static_cast<size_t>(position)], nullptr, &value);
  }
  if (handle.edits.empty()) {
    SqlValue added = id;
    Journal(handle, id, Identifier(), nullptr, &added);
  }
  code = Check(SetNextId(*connection, handle.db_id, id + 1));
  if (code != kVOKOk) return code;
  handle.ResetRecord();
  handle.added = static_cast<uint32_t>(id);
  return kVOKOk;
}

VOKCode Session::Impl::UpdateRecord(Handle& handle) {
  uint32_t id = 0;
  if (!CurrentId(handle, &id)) return kVOKHostNoCurrent;
  if (handle.edits.empty()) {
    VOKCode code = ReadRow(handle, id);
    if (code != kVOKOk) return code;
    return handle.row_found ? VOKCode{kVOKOk} : VOKCode{kVOKHostNotFound};
  }
  VOKCode frozen = ReadWholeSelectionsBeforeWrite(handle.db_id, &handle.edits);
  if (frozen != kVOKOk) return frozen;
  if (mode == Mode::kBuffered) {
    // A clash on a unique field must be answered now, not at the end.
    for (const auto& [position, value] : handle.edits) {
      if (handle.fields[static_cast<size_t>(position)].type_word & kVOKFieldUnique) {
        VOKCode code = Escalate();
        if (code != kVOKOk) return code;
        break;
      }
    }
  }
  // The values before, for the journal; usually the row just read.
  size_t journaled = journal.size();
  if (handle.journaled) {
    VOKCode code = ReadRow(handle, id);
    if (code != kVOKOk) return code;
    if (!handle.row_found) return kVOKHostNotFound;
    for (const auto& [position, value] : handle.edits) {
      const SqlValue& before = (*handle.row)[static_cast<size_t>(position)];
      if (before != value) {
        Journal(handle, id, handle.fields[static_cast<size_t>(position)], &before, &value);
      }
    }
  }
  return mode == Mode::kBuffered ? BufferUpdate(handle, id) : WriteUpdate(handle, id, journaled);
}

// Keeps the handle's edits of record `id` pending (pending_rows.h).
VOKCode Session::Impl::BufferUpdate(Handle& handle, uint32_t id) {
  VOKCode code = ReadRow(handle, id);
  if (code != kVOKOk) return code;
  if (!handle.row_found) return kVOKHostNotFound;
  auto [row, fresh] = pending.try_emplace({handle.db_id, id});
  if (fresh) {  // nothing of this record is pending, so handle.row is as stored
    row->second.table = handle.table;
    row->second.columns = handle.columns;
    row->second.base = *handle.row;
  }
  for (auto& [position, value] : handle.edits) row->second.changes[position] = std::move(value);
  handle.edits.clear();
  ++generation;
  return kVOKOk;
}

// Writes the handle's edits of record `id`; on failure the journal loses
// what was noted from `journaled` on.
VOKCode Session::Impl::WriteUpdate(Handle& handle, uint32_t id, size_t journaled) {
  std::vector<SqlValue> params;
  bool unique = false;
  for (const auto& [position, value] : handle.edits) {
    params.push_back(value);
    unique = unique || (handle.fields[static_cast<size_t>(position)].type_word & kVOKFieldUnique);
  }
  params.push_back(int64_t{id});
  // Without a unique column the update can fail only as the whole
  // transaction does, so that it needs no savepoint of its own.
  std::string update = connection->dialect().UpdateRecord(handle.table, handle.edits);
  DropCachedRow(handle.db_id, id);
  // A record just read so that it stays as read is there to update: on a
  // store that locks rows the update needs no answer before the commit,
  // and may go with it (its failure then fails the commit).
  bool there = !unique && connection->LocksRows() && handle.row_held && handle.row_found &&
               handle.row_id == id && handle.row_generation == generation;
  VOKCode code = Check(unique  ? connection->Write(update, params)
                       : there ? connection->RunLater(update, params)
                               : connection->Run(update, params));
  if (code == kVOKOk) ++generation;
  if (code == kVOKOk && !there && connection->Changes() == 0) code = kVOKHostNotFound;
  if (code != kVOKOk) {
    journal.resize(journaled);
    return code;
  }
  handle.edits.clear();
  return kVOKOk;
}

VOKCode Session::Impl::EraseRecord(Handle& handle, uint32_t id) {
  VOKCode code = Escalate();
  if (code == kVOKOk) code = ReadWholeSelectionsBeforeWrite(handle.db_id, nullptr);
  if (code != kVOKOk) return code;
  size_t journaled = journal.size();
  if (handle.journaled) {
    code = ReadRow(handle, id);
    if (code != kVOKOk) return code;
    if (handle.row_found) JournalDeletion(handle, id, *handle.row);
  }
  SqlValue params[] = {int64_t{id}};
  DropCachedRow(handle.db_id, id);
  code = Check(connection->Write(connection->dialect().DeleteRecord(handle.table), params));
  if (code == kVOKOk) ++generation;
  if (code == kVOKOk && connection->Changes() == 0) code = kVOKHostNotFound;
  if (code != kVOKOk) journal.resize(journaled);
  return code;
}

VOKCode Session::Impl::EraseAllRecords(Handle& handle) {
  VOKCode escalated = Escalate();
  if (escalated == kVOKOk) escalated = ReadWholeSelectionsBeforeWrite(handle.db_id, nullptr);
  if (escalated != kVOKOk) return escalated;
  size_t journaled = journal.size();
  if (handle.journaled) {
    std::vector<SqlValue> values;
    RowsQuery every = connection->dialect().SelectRows(
        handle.columns, " FROM " + handle.table + " ORDER BY vok_id");
    VOKCode code =
        Check(connection->ReadRows(ReadKind::kUnlocked, every, {}, [&](const SqlRow& row) {
          values.clear();
          for (int i = 1; i < row.Columns(); ++i) values.push_back(row.Get(i));
          JournalDeletion(handle, row.Int(0), values);
          return true;
        }));
    if (code != kVOKOk) {
      journal.resize(journaled);
      return code;
    }
  }
  DropCachedRows();
  VOKCode code = Check(connection->Write(connection->dialect().DeleteRecords(handle.table), {}));
  ++generation;
  if (code != kVOKOk) journal.resize(journaled);
  return code;
}

}  // namespace vokhost::db
