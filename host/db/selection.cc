// The selection cursor: a handle's selection fixed by a search (or at the
// first use of every record), read a window of identifiers at a time (on a
// data source with the window's rows too), sought by identifier in
// identifier order, read whole when a write of the session could change it
// or a locking transaction fixes it, and the moves over it.
#include <algorithm>
#include <cctype>

#include "db/criteria.h"
#include "db/session.h"
#include "util/html.h"

namespace vokhost::db {

// Fixes the selection as the query yields it now and makes its first record
// current.
VOKCode Session::Impl::FixSelection(Handle& handle, const std::string& where,
                                    const std::string& order_by, std::vector<SqlValue> params) {
  // On a data source a round trip costs far more than the columns: the rows
  // come with the window.
  handle.with_rows = !store->serialised() && !handle.columns.empty();
  handle.from =
      " FROM " + handle.table + (where.empty() ? "" : " WHERE " + where) + " ORDER BY " + order_by;
  handle.query = connection->dialect().SelectRows(
      handle.with_rows ? std::string_view(handle.columns) : std::string_view(), handle.from);
  handle.where = where;
  handle.by_id = order_by == "vok_id";
  handle.next_query = RowsQuery();
  handle.query_params = std::move(params);
  handle.every_record = false;
  handle.complete = false;
  handle.window = 0;
  handle.ids.clear();
  handle.size.reset();
  handle.window_generation = ~uint64_t{0};
  handle.position = 0;
  handle.has_current = false;
  bool there = false;
  VOKCode code = locks_records ? ReadWholeSelection(handle) : BringIntoWindow(handle, 0, &there);
  if (code != kVOKOk) {
    handle.every_record = true;
    handle.ids.clear();
    handle.complete = false;
    return code;
  }
  handle.has_current = !handle.ids.empty();
  return kVOKOk;
}

// Makes sure the window holds `position` if the selection has a record
// there: *there tells. A window that would not hold it is not taken, so
// the current record stays in the window.
VOKCode Session::Impl::BringIntoWindow(Handle& handle, size_t position, bool* there) {
  if (handle.complete) {
    *there = position < handle.ids.size();
    return kVOKOk;
  }
  if (position >= handle.window && position - handle.window < handle.ids.size()) {
    *there = true;
    return kVOKOk;
  }
  *there = false;
  if (handle.size && position >= *handle.size) return kVOKOk;
  // Walking back reads the window that ends at `position`.
  size_t start = position;
  if (position < handle.window) start = position + 1 > kWindow ? position + 1 - kWindow : 0;
  // The window right after this one starts after its last identifier.
  bool next = handle.by_id && !handle.ids.empty() && start == handle.window + handle.ids.size();
  std::vector<SqlValue> params = handle.query_params;
  if (next) params.emplace_back(int64_t{handle.ids.back()});
  params.emplace_back(static_cast<int64_t>(kWindow));
  if (!next) params.emplace_back(static_cast<int64_t>(start));
  std::vector<uint32_t> ids;
  std::vector<RowCache::Row> rows;
  VOKCode code =
      ReadWindow(handle, next ? NextQuery(handle) + " LIMIT ?" : handle.query + " LIMIT ? OFFSET ?",
                 params, next, &ids, &rows);
  if (code != kVOKOk) return code;
  if (!ids.empty() && ids.size() < kWindow) handle.size = start + ids.size();
  if (position - start >= ids.size()) return kVOKOk;
  *there = true;
  if (next && !handle.with_rows) {
    // The identifiers read so far stay (a few bytes a record), so that a
    // move back to one of them needs no statement.
    handle.ids.insert(handle.ids.end(), ids.begin(), ids.end());
    handle.complete = handle.window == 0 && ids.size() < kWindow;
    return kVOKOk;
  }
  TakeWindow(handle, start, std::move(ids), std::move(rows), next);
  return kVOKOk;
}

VOKCode Session::Impl::ReadWindow(const Handle& handle, const RowsQuery& query,
                                  const std::vector<SqlValue>& params, bool as_window,
                                  std::vector<uint32_t>* ids, std::vector<RowCache::Row>* rows) {
  SqlRowFn take = [&](const SqlRow& row) {
    ids->push_back(static_cast<uint32_t>(row.Int(0)));
    if (handle.with_rows) {
      std::vector<SqlValue> values;
      values.reserve(static_cast<size_t>(row.Columns() - 1));
      for (int i = 1; i < row.Columns(); ++i) values.push_back(row.Take(i));
      rows->push_back(std::make_shared<const std::vector<SqlValue>>(std::move(values)));
    }
    return true;
  };
  // A window read on from the last one (`as_window`) is what a locking
  // transaction locks.
  return Check(connection->ReadRows(as_window ? ReadKind::kWindow : ReadKind::kUnlocked, query,
                                    params, take));
}

void Session::Impl::TakeWindow(Handle& handle, size_t start, std::vector<uint32_t> ids,
                               std::vector<RowCache::Row> rows, bool locked) {
  handle.window_held = mode == Mode::kDirect && (locked || !locks_records);
  handle.window = start;
  handle.ids = std::move(ids);
  handle.complete = start == 0 && handle.ids.size() < kWindow;
  handle.window_rows = std::move(rows);
  handle.window_generation = handle.with_rows ? generation : ~uint64_t{0};
}

namespace {

// " FROM t WHERE [(selection's condition) AND ]", for a condition on the
// identifier to follow.
std::string SelectedWhere(const Handle& handle) {
  return " FROM " + handle.table + " WHERE " +
         (handle.where.empty() ? "" : "(" + handle.where + ") AND ");
}

}  // namespace

// For a selection in identifier order: the query of its records after an
// identifier, built at its first use after the selection was fixed; it
// yields the columns `query` yields.
const RowsQuery& Session::Impl::NextQuery(Handle& handle) {
  if (handle.next_query.sql.empty()) {
    handle.next_query = connection->dialect().SelectRows(
        handle.with_rows ? std::string_view(handle.columns) : std::string_view(),
        SelectedWhere(handle) + "vok_id > ? ORDER BY vok_id");
  }
  return handle.next_query;
}

// For a selection in identifier order: takes the window that starts at
// record `id` if the selection holds it (*there tells), at its place, the
// number of selected records before it.
VOKCode Session::Impl::Seek(Handle& handle, uint32_t id, bool* there) {
  *there = false;
  std::vector<SqlValue> params = handle.query_params;
  params.push_back(int64_t{id});
  int64_t before = 0;
  std::string before_query = "SELECT COUNT(*)" + SelectedWhere(handle) + "vok_id < ?";
  VOKCode code = Check(connection->Run(before_query, params, [&](const SqlRow& row) {
    before = row.Int(0);
    return false;
  }));
  if (code != kVOKOk) return code;
  params.back() = int64_t{id} - 1;
  params.push_back(static_cast<int64_t>(kWindow));
  std::vector<uint32_t> ids;
  std::vector<RowCache::Row> rows;
  code = ReadWindow(handle, NextQuery(handle) + " LIMIT ?", params, true, &ids, &rows);
  if (code != kVOKOk || ids.empty() || ids.front() != id) return code;
  *there = true;
  size_t start = static_cast<size_t>(before);
  if (ids.size() < kWindow) handle.size = start + ids.size();
  TakeWindow(handle, start, std::move(ids), std::move(rows), true);
  return kVOKOk;
}

// Reads every identifier of the selection; the current record stays.
VOKCode Session::Impl::ReadWholeSelection(Handle& handle) {
  if (handle.complete) return kVOKOk;
  std::vector<uint32_t> ids;
  if (locks_records && handle.with_rows) {
    // A locking transaction on a data source reads a selection of at most
    // a window's records with their rows in one statement, which locks
    // them all (instead of a round trip for each record the tag reads);
    // the rows hold until the session's next write. A larger selection is
    // read again as identifiers alone, its first window's rows locked too.
    std::vector<SqlValue> params = handle.query_params;
    params.push_back(static_cast<int64_t>(kWindow + 1));
    std::vector<RowCache::Row> rows;
    VOKCode code = ReadWindow(handle, handle.query + " LIMIT ?", params, true, &ids, &rows);
    if (code != kVOKOk) return code;
    if (ids.size() <= kWindow) {
      handle.window = 0;
      handle.ids = std::move(ids);
      handle.size = handle.ids.size();
      handle.complete = true;
      handle.window_rows = std::move(rows);
      handle.window_generation = generation;
      handle.window_held = mode == Mode::kDirect;  // locked
      return kVOKOk;
    }
    ids.clear();
  }
  VOKCode code = Check(
      connection->Run("SELECT vok_id" + handle.from, handle.query_params, [&](const SqlRow& row) {
        ids.push_back(static_cast<uint32_t>(row.Int(0)));
        return true;
      }));
  if (code != kVOKOk) return code;
  handle.window = 0;
  handle.ids = std::move(ids);
  handle.size = handle.ids.size();
  handle.complete = true;
  handle.window_rows.clear();
  handle.window_generation = ~uint64_t{0};
  return kVOKOk;
}

namespace {

// True iff `query` names one of the columns (c1 does not match c10).
bool Mentions(const std::string& query, const std::map<int, SqlValue>& columns) {
  for (const auto& [position, value] : columns) {
    std::string name = ColumnName(position);
    for (size_t at = query.find(name); at != std::string::npos; at = query.find(name, at + 1)) {
      size_t end = at + name.size();
      if (end == query.size() || !std::isdigit(static_cast<unsigned char>(query[end]))) return true;
    }
  }
  return false;
}

}  // namespace

// Called before the session writes records of database `db_id`: every fixed
// selection of it that the write could change is read whole first, so that
// it stays what it was when it was fixed. `columns` holds the columns an
// update sets; null for a write that adds or removes records.
VOKCode Session::Impl::ReadWholeSelectionsBeforeWrite(int64_t db_id,
                                                      const std::map<int, SqlValue>* columns) {
  for (auto& [id, handle] : handles) {
    if (handle->db_id != db_id || handle->every_record || handle->complete) continue;
    if (columns != nullptr && !Mentions(handle->query.sql, *columns)) continue;
    VOKCode code = ReadWholeSelection(*handle);
    if (code != kVOKOk) return code;
  }
  return kVOKOk;
}

VOKCode Session::Impl::SearchCount(Handle& handle, size_t* count) {
  VOKCode code = StartSelection(handle);
  if (code != kVOKOk) return code;
  if (!handle.size) {
    int64_t counted = 0;
    std::string counting = "SELECT COUNT(*) FROM " + handle.table +
                           (handle.where.empty() ? "" : " WHERE " + handle.where);
    code = Check(connection->Run(counting, handle.query_params, [&](const SqlRow& row) {
      counted = row.Int(0);
      return false;
    }));
    if (code != kVOKOk) return code;
    handle.size = static_cast<size_t>(counted);
  }
  *count = *handle.size;
  return kVOKOk;
}

// The row of record `id` as the window read it, if it still holds.
const RowCache::Row* Session::Impl::WindowRow(const Handle& handle, uint32_t id) const {
  if (handle.window_generation != generation || !handle.with_rows) return nullptr;
  size_t at = handle.position - handle.window;
  if (at >= handle.ids.size() || handle.ids[at] != id) {
    at = std::find(handle.ids.begin(), handle.ids.end(), id) - handle.ids.begin();
    if (at == handle.ids.size()) return nullptr;
  }
  return &handle.window_rows[at];
}

VOKCode Session::Impl::Search(Handle& handle, const std::string& criteria) {
  // The search must see this session's own updates.
  if (!pending.empty()) {
    VOKCode code = Escalate();
    if (code != kVOKOk) return code;
  }
  CompiledCriteria compiled;
  CriteriaError error;
  bool compiled_ok =
      CompileCriteria(criteria, handle.fields, connection->dialect(), &compiled, &error);
  bool grew = false;
  if (!compiled_ok && handle.fields_kept) {
    VOKCode code = ConfirmFields(handle, &grew);
    if (code != kVOKOk) return code;
    if (grew) {
      compiled_ok =
          CompileCriteria(criteria, handle.fields, connection->dialect(), &compiled, &error);
    }
  }
  if (!compiled_ok) {
    std::string near = criteria.substr(error.position, 24);
    AddReport("The search criteria could not be used.",
              "The criteria text was not accepted at character " +
                  std::to_string(error.position + 1) +
                  (near.empty() ? std::string(" (its end)")
                                : " (near &quot;" + HtmlEscape(near) + "&quot;)") +
                  ": " + HtmlEscape(error.message) + ".");
    return error.code;
  }
  VOKCode code =
      FixSelection(handle, compiled.where, compiled.order_by, std::move(compiled.params));
  if (code != kVOKOk) return code;
  handle.ResetRecord();
  return kVOKOk;
}

VOKCode Session::Impl::MoveFirst(Handle& handle) {
  VOKCode code = StartSelection(handle);
  if (code != kVOKOk) return code;
  bool there = false;
  code = BringIntoWindow(handle, 0, &there);
  if (code != kVOKOk) return code;
  if (!there) return kVOKHostNotFound;
  return MoveTo(handle, 0, kVOKOk);
}

VOKCode Session::Impl::MovePrevious(Handle& handle) {
  VOKCode code = StartSelection(handle);
  if (code != kVOKOk) return code;
  if (!handle.has_current || handle.position == 0) return kVOKBeginningOfSelection;
  return MoveTo(handle, handle.position - 1, kVOKBeginningOfSelection);
}

VOKCode Session::Impl::MoveForward(Handle& handle, uint32_t count) {
  VOKCode code = StartSelection(handle);
  if (code != kVOKOk) return code;
  if (!handle.has_current) return kVOKEndOfSelection;
  return MoveTo(handle, handle.position + static_cast<size_t>(count), kVOKEndOfSelection);
}

VOKCode Session::Impl::MoveToRecord(Handle& handle, uint32_t id) {
  VOKCode code = StartSelection(handle);
  if (code != kVOKOk) return code;
  // The window first; then, in identifier order, the window at the
  // record's place; else the whole selection.
  auto found = std::find(handle.ids.begin(), handle.ids.end(), id);
  if (found == handle.ids.end() && !handle.complete && handle.by_id) {
    bool there = false;
    code = Seek(handle, id, &there);
    if (code != kVOKOk) return code;
    if (!there) return kVOKHostNotFound;
    found = handle.ids.begin();
  } else if (found == handle.ids.end()) {
    code = ReadWholeSelection(handle);
    if (code != kVOKOk) return code;
    found = std::find(handle.ids.begin(), handle.ids.end(), id);
    if (found == handle.ids.end()) return kVOKHostNotFound;
  }
  return MoveTo(handle, handle.window + static_cast<size_t>(found - handle.ids.begin()), kVOKOk);
}

}  // namespace vokhost::db
