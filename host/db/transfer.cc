// CSV transfer: export, import and the life of a long import (transfer.h).
#include "db/transfer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>

#include "db/catalog.h"
#include "db/csv.h"
#include "db/files.h"
#include "db/session.h"
#include "util/html.h"

namespace vokhost::db {
namespace {

constexpr size_t kMaxImportBytes = size_t{1} << 30;

// Why an import is refused: the file's line, and what is wrong there.
struct ImportRefusal {
  size_t line = 1;
  std::string why;
  VOKCode code = kVOKHostBadArgument;
};
// True iff `name` is one StageImport makes (a table read back from the
// store is dropped only then).
bool IsStagingName(const std::string& name) {
  constexpr std::string_view kPrefix = "vok_staging_";
  return name.size() == kPrefix.size() + 16 && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
         std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Ends an import once its session's transaction has ended either way, or
// after its process died: if it is still pending, deletes its entries (a
// batch at a time, so that the write lock is never held for long), gives its
// record identifiers back unless later ones were taken, and deletes its row;
// then drops its staging table. Needs the write lock free.
SqlStatus EndImport(Store& store, const PendingImport& import) {
  constexpr int64_t kBatch = 20000;
  SqlValue id[] = {import.id};
  bool pending = true;
  auto still_pending = [&](SqlConnection& writer) {
    pending = false;
    return writer.Run("SELECT 1 FROM vok_pending_imports WHERE import_id = ?", id,
                      [&](const SqlRow&) { return !(pending = true); });
  };
  // Marked as ending first: an import thought dead that is still running
  // can then neither write another batch nor publish its entries.
  SqlStatus marked = store.Write([&](SqlConnection& writer) {
    SqlStatus status = still_pending(writer);
    if (status != SqlStatus::kOk || !pending) return status;
    return writer.Write("UPDATE vok_pending_imports SET touched_ms = -1 WHERE import_id = ?", id);
  });
  if (marked != SqlStatus::kOk) return marked;
  for (int64_t from = import.first_sequence; pending && from <= import.last_sequence;
       from += kBatch) {
    SqlStatus status = store.Write([&](SqlConnection& writer) {
      SqlStatus found = still_pending(writer);
      if (found != SqlStatus::kOk || !pending) return found;
      SqlValue range[] = {from, std::min(import.last_sequence, from + kBatch - 1)};
      return writer.Write("DELETE FROM vok_journal WHERE seq BETWEEN ? AND ?", range);
    });
    if (status != SqlStatus::kOk) return status;
  }
  return store.Write([&](SqlConnection& writer) {
    SqlStatus status = still_pending(writer);
    if (status == SqlStatus::kOk && pending) {
      status = GiveBackIds(writer, import.db_id, import.first_record,
                           import.first_record + import.records);
      if (status == SqlStatus::kOk)
        status = writer.Write("DELETE FROM vok_pending_imports WHERE import_id = ?", id);
    }
    if (status == SqlStatus::kOk && IsStagingName(import.staging))
      status = writer.Run("DROP TABLE IF EXISTS " + import.staging);
    return status;
  });
}

namespace {

// Reads the file's lines, as Latin-1 texts; false with *refusal if it is not
// CSV or holds a character Latin-1 cannot hold.
bool ReadImportLines(std::string data, std::vector<std::vector<std::string>>* records,
                     ImportRefusal* refusal) {
  CsvEncoding encoding = CsvEncoding::kLatin1;
  if (!DetectCsvEncoding(&data, &encoding)) {
    *refusal = {1, "the file starts as UTF-8 but is not valid UTF-8", kVOKHostBadArgument};
    return false;
  }
  CsvError csv_error;
  if (!ParseCsv(data, records, &csv_error)) {
    *refusal = {csv_error.line, csv_error.message, kVOKHostBadArgument};
    return false;
  }
  if (records->empty()) {
    *refusal = {1, "the file has no header", kVOKHostBadArgument};
    return false;
  }
  if (encoding != CsvEncoding::kUtf8) return true;
  std::string latin1;
  char32_t refused = 0;
  for (size_t line = 0; line < records->size(); ++line) {
    for (size_t i = 0; i < (*records)[line].size(); ++i) {
      std::string& cell = (*records)[line][i];
      if (!Utf8FieldToLatin1(cell, &latin1, &refused)) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(refused));
        std::string where = line == 0 ? "the name of field " + std::to_string(i + 1)
                                      : "the value of " + (*records)[0][i];
        *refusal = {line + 1,
                    where + " holds the character " + code + ", which Latin-1 cannot hold",
                    kVOKHostBadArgument};
        return false;
      }
      cell.swap(latin1);
    }
  }
  return true;
}

// The field of each column of the header (null for the identifier's,
// which is ignored); false with *refusal for a name no field has or one
// named twice.
bool ImportColumns(const Handle& handle, const std::vector<std::string>& header,
                   std::vector<const Field*>* columns, ImportRefusal* refusal) {
  for (const std::string& name : header) {
    const Field* field = nullptr;
    if (!SameName(name, VOK_ID_FIELD_NAME)) {
      field = handle.FindField(name);
      if (field == nullptr) {
        *refusal = {1, "no field is named " + name, kVOKHostNotFound};
        return false;
      }
      if (std::find(columns->begin(), columns->end(), field) != columns->end()) {
        *refusal = {1, "the field " + name + " is named twice", kVOKHostBadArgument};
        return false;
      }
    }
    columns->push_back(field);
  }
  return true;
}

// The stored values of every line after the header, in the order of the
// columns that have a field; false with *refusal at the first that does not
// fit its field. Every value is checked before anything is written.
bool ImportValues(const std::vector<std::vector<std::string>>& records,
                  const std::vector<const Field*>& columns,
                  std::vector<std::vector<SqlValue>>* rows, ImportRefusal* refusal) {
  rows->resize(records.size() - 1);
  for (size_t line = 1; line < records.size(); ++line) {
    std::vector<SqlValue>& values = (*rows)[line - 1];
    const std::vector<std::string>& record = records[line];
    for (size_t i = 0; i < columns.size(); ++i) {
      const Field* field = columns[i];
      if (field == nullptr) continue;
      // An empty cell of a number field holds the value a new record has.
      SqlValue value = DefaultValue(*field);
      VOKCode parsed = kVOKOk;
      if (!record[i].empty() || field->is_text()) parsed = ParseText(*field, record[i], &value);
      if (parsed != kVOKOk) {
        *refusal = {line + 1, "the value of " + field->name + " does not fit the field", parsed};
        return false;
      }
      values.push_back(std::move(value));
    }
  }
  return true;
}

// "vok_id, cA, cB, ..." of the columns that have a field.
std::string ImportColumnNames(const std::vector<const Field*>& columns) {
  std::string names = "vok_id";
  for (const Field* field : columns) {
    if (field == nullptr) continue;
    names += ", ";
    names += ColumnName(field->position);
  }
  return names;
}

}  // namespace

VOKCode Session::Impl::Export(Handle& handle, const std::string& path, const std::string& list,
                              uint32_t* written) {
  std::filesystem::path file;
  if (!ResolveInside(engine.options.files_folder, path, &file)) return kVOKHostPathRefused;
  std::vector<const Field*> columns;
  std::vector<std::string> header;
  if (list.empty()) return kVOKHostBadArgument;
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    std::string name = list.substr(start, comma == std::string::npos ? comma : comma - start);
    const Field* field = SameName(name, VOK_ID_FIELD_NAME) ? &Identifier() : handle.FindField(name);
    if (field == nullptr) return kVOKHostNotFound;
    columns.push_back(field);
    header.push_back(field->name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  VOKCode code = StartSelection(handle);
  if (code == kVOKOk) code = ReadWholeSelection(handle);
  if (code != kVOKOk) return code;
  std::string data;
  AppendCsvRecord(header, &data);
  uint32_t count = 0;
  std::vector<std::string> cells(columns.size());
  for (uint32_t id : handle.ids) {
    code = ReadRow(handle, id);
    if (code != kVOKOk) return code;
    if (!handle.row_found) continue;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Field& field = *columns[i];
      cells[i] =
          field.is_identifier() ? std::to_string(id) : StoredText(field, handle.Value(field));
    }
    AppendCsvRecord(cells, &data);
    ++count;
  }
  if (!ReplaceFile(file, EncodeCsvFile(std::move(data), engine.options.csv_encoding))) {
    return kVOKHostIoError;
  }
  *written = count;
  return kVOKEndOfSelection;
}

VOKCode Session::Impl::RefuseImport(size_t line, const std::string& why, VOKCode code) {
  AddReport("The records could not be imported.", "Line " + std::to_string(line) +
                                                      " of the file: " + HtmlEscape(why) +
                                                      ". No record was added.");
  return code;
}

VOKCode Session::Impl::Import(Handle& handle, const std::string& path, uint32_t* added) {
  std::filesystem::path file;
  if (!ResolveInside(engine.options.files_folder, path, &file)) return kVOKHostPathRefused;
  std::string data;
  if (!ReadWholeFile(file, kMaxImportBytes, &data)) return kVOKHostIoError;
  std::vector<std::vector<std::string>> records;
  std::vector<const Field*> columns;
  std::vector<std::vector<SqlValue>> rows;
  ImportRefusal refusal;
  if (!ReadImportLines(std::move(data), &records, &refusal) ||
      !ImportColumns(handle, records.front(), &columns, &refusal) ||
      !ImportValues(records, columns, &rows, &refusal)) {
    return RefuseImport(refusal.line, refusal.why, refusal.code);
  }
  records.clear();
  VOKCode code = AddImportRows(handle, columns, rows, added);
  if (code == kVOKOk) WarnOfMissingColumns(handle, path, columns);
  return code;
}

void Session::Impl::WarnOfMissingColumns(const Handle& handle, const std::string& path,
                                         const std::vector<const Field*>& columns) const {
  std::string missing;
  for (const Field& field : handle.fields) {
    if (std::find(columns.begin(), columns.end(), &field) != columns.end()) continue;
    missing += (missing.empty() ? "" : ", ") + field.name;
  }
  if (missing.empty() || !engine.options.log) return;
  engine.options.log("import of " + path + " into " + handle.name + ": the file has no column " +
                     "for " + missing + "; the imported records have those fields empty");
}

// Adds the checked lines as new records in a step of the transaction; a
// long import on a store with snapshots stages them first (STAGED and
// PENDING in transfer.h) and then publishes them in that step.
VOKCode Session::Impl::AddImportRows(Handle& handle, const std::vector<const Field*>& columns,
                                     const std::vector<std::vector<SqlValue>>& rows,
                                     uint32_t* added) {
  bool has_fields = std::any_of(columns.begin(), columns.end(),
                                [](const Field* field) { return field != nullptr; });
  std::optional<PendingImport> staged;
  if (mode == Mode::kBuffered && pending.empty() && rows.size() > kImportBatch && has_fields) {
    // Selections are fixed from the snapshot they were begun on.
    VOKCode code = ReadWholeSelectionsBeforeWrite(handle.db_id, nullptr);
    if (code != kVOKOk) return code;
    // Nothing is read from the snapshot after this (the import goes on on
    // the writer): ending it now lets the store checkpoint its log while the
    // lines are staged. Held throughout, it would keep the log from being
    // copied back, and the import's commit would then copy all of it.
    borrowed->Rollback();
    code = StageImport(handle, columns, rows, &staged.emplace());
    if (code != kVOKOk) {
      should_retry = true;  // the snapshot is gone: the request runs again, locked
      return code;
    }
  }
  VOKCode code = staged ? EscalateToImport() : Escalate();
  if (code == kVOKOk && !staged) code = ReadWholeSelectionsBeforeWrite(handle.db_id, nullptr);
  if (code != kVOKOk) return code;
  if (staged && !SameFields(handle)) {
    should_retry = true;  // the fields changed while the lines were staged
    return kVOKHostBusy;
  }
  DropCachedRows();
  code = InSavepoint([&]() -> VOKCode {
    if (staged) return PublishStaged(handle, columns, rows, *staged);
    int64_t next = 0;
    VOKCode step = Check(ReadNextId(*connection, handle.db_id, &next));
    if (step == kVOKOk) step = InsertLines(handle, columns, rows, next, true);
    if (step != kVOKOk) return step;
    return Check(SetNextId(*connection, handle.db_id, next + static_cast<int64_t>(rows.size())));
  });
  ++generation;
  if (code != kVOKOk) return code;
  *added = static_cast<uint32_t>(rows.size());
  return kVOKOk;
}

// One record per line, from identifier `next` on, with its journal entries
// unless they were written ahead.
VOKCode Session::Impl::InsertLines(const Handle& handle, const std::vector<const Field*>& columns,
                                   const std::vector<std::vector<SqlValue>>& rows, int64_t next,
                                   bool journal_lines) {
  std::string marks = "?";
  for (const Field* field : columns) {
    if (field != nullptr) marks += ", ?";
  }
  std::string insert =
      "INSERT INTO " + handle.table + "(" + ImportColumnNames(columns) + ") VALUES(" + marks + ")";
  std::vector<SqlValue> params;
  for (size_t row = 0; row < rows.size(); ++row, ++next) {
    if (next > kMaxRecordId) return kVOKHostStorageError;
    params.assign(1, next);
    params.insert(params.end(), rows[row].begin(), rows[row].end());
    VOKCode step = Check(connection->Write(insert, params));
    if (step == kVOKNotUnique) return RefuseImport(row + 2, "a unique field would repeat", step);
    if (step != kVOKOk) return step;
    size_t param = 1;
    for (const Field* field : columns) {
      if (field != nullptr && journal_lines)
        Journal(handle, next, *field, nullptr, &params[param++]);
    }
  }
  return kVOKOk;
}

// PUBLISHED: deleting its row publishes the entries written ahead; its
// identifiers were reserved when staging began.
VOKCode Session::Impl::PublishStaged(const Handle& handle, const std::vector<const Field*>& columns,
                                     const std::vector<std::vector<SqlValue>>& rows,
                                     const PendingImport& staged) {
  SqlValue id[] = {staged.id};
  VOKCode step = Check(connection->Write(
      "DELETE FROM vok_pending_imports WHERE import_id = ? AND touched_ms >= 0", id));
  if (step == kVOKOk && connection->Changes() != 1) {
    should_retry = true;  // ended meanwhile as if its process had died
    return kVOKHostBusy;
  }
  std::string names = ImportColumnNames(columns);
  SqlValue first[] = {staged.first_record - 1};
  std::string values = names.substr(names.find(',') + 2);
  if (step == kVOKOk) {
    step = Check(connection->Write("INSERT INTO " + handle.table + "(" + names +
                                       ") SELECT ? + rowid, " + values + " FROM " + staged.staging +
                                       " ORDER BY rowid",
                                   first));
  }
  // The statement undid itself; line by line finds the line to name.
  if (step == kVOKNotUnique) step = InsertLines(handle, columns, rows, staged.first_record, false);
  return step;
}

VOKCode Session::Impl::StageImport(const Handle& handle, const std::vector<const Field*>& columns,
                                   const std::vector<std::vector<SqlValue>>& rows,
                                   PendingImport* staged) {
  static std::atomic<uint64_t> serial{std::random_device{}()};
  char name[40];
  std::snprintf(name, sizeof name, "vok_staging_%016llx",
                static_cast<unsigned long long>(serial.fetch_add(1)));
  std::vector<const Field*> fields;
  std::string list, marks;
  for (const Field* field : columns) {
    if (field == nullptr) continue;
    list += list.empty() ? "" : ", ";
    list += ColumnName(field->position);
    marks += marks.empty() ? "?" : ", ?";
    fields.push_back(field);
  }
  const int64_t lines = static_cast<int64_t>(rows.size());
  const int64_t per_line = handle.journaled ? static_cast<int64_t>(fields.size()) : 0;
  const int64_t began = engine.NowMs();
  PendingImport import;
  import.staging = name;
  import.db_id = handle.db_id;
  import.records = lines;
  // The entries of lines [begin, end), in sequence order.
  std::vector<JournalEntry> entries;
  auto make_entries = [&](size_t begin, size_t end) {
    entries.clear();
    for (size_t line = begin; line < end && per_line > 0; ++line) {
      for (size_t i = 0; i < fields.size(); ++i) {
        JournalEntry& entry = entries.emplace_back();
        entry.time_ms = began;
        entry.database = handle.name;
        entry.record = import.first_record + static_cast<int64_t>(line);
        entry.field = fields[i]->name;
        entry.new_value = StoredText(*fields[i], rows[line][i]);
        entry.request = request;
      }
    }
  };
  SqlStatus status = store->Write([&](SqlConnection& writer) {
    SqlStatus made = ReadNextId(writer, handle.db_id, &import.first_record);
    if (made != SqlStatus::kOk) return made;
    if (import.first_record < 1 || import.first_record - 1 + lines > kMaxRecordId)
      return SqlStatus::kError;
    made = SetNextId(writer, handle.db_id, import.first_record + lines);
    if (made == SqlStatus::kOk)
      made = writer.Run("CREATE TABLE " + import.staging + "(" + list + ")");
    if (made == SqlStatus::kOk) made = AddPendingImport(writer, lines * per_line, began, &import);
    if (made != SqlStatus::kOk || per_line == 0) return made;
    // The last entry first, so that entries appended meanwhile follow the
    // reserved range.
    make_entries(rows.size() - 1, rows.size());
    std::vector<JournalEntry> last(1, entries.back());
    return AppendJournal(writer, last, import.last_sequence);
  });
  if (status != SqlStatus::kOk) return Check(status);
  imports.push_back(import);
  std::string insert_line =
      "INSERT INTO " + import.staging + "(" + list + ") VALUES(" + marks + ")";
  const size_t batch = std::clamp<size_t>(kImportBatchRows / (1 + per_line), 1, kImportBatch);
  for (size_t begin = 0; status == SqlStatus::kOk && begin < rows.size(); begin += batch) {
    size_t end = std::min(rows.size(), begin + batch);
    make_entries(begin, end);
    if (end == rows.size() && per_line > 0) entries.pop_back();  // written first
    status = store->Write([&](SqlConnection& writer) {
      bool alive = false;
      SqlStatus written = TouchPendingImport(writer, import.id, engine.NowMs(), &alive);
      if (written == SqlStatus::kOk && !alive) return SqlStatus::kBusy;  // ended as if dead
      for (size_t row = begin; written == SqlStatus::kOk && row < end; ++row)
        written = writer.Write(insert_line, rows[row]);
      if (written != SqlStatus::kOk || per_line == 0) return written;
      return AppendJournal(writer, entries,
                           import.first_sequence + static_cast<int64_t>(begin) * per_line);
    });
    if (status == SqlStatus::kOk && engine.options.import_batch_written)
      engine.options.import_batch_written();
  }
  if (status != SqlStatus::kOk) return Check(status);
  *staged = import;
  return kVOKOk;
}

// True iff the handle's fields are still those of the store, read on the
// session's connection.
bool Session::Impl::SameFields(const Handle& handle) {
  std::vector<Field> fields;
  if (ReadFields(*connection, handle.db_id, &fields) != SqlStatus::kOk) return false;
  if (fields.size() != handle.fields.size()) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& known = handle.fields[i];
    if (known.position != fields[i].position || known.name != fields[i].name ||
        known.type_word != fields[i].type_word) {
      return false;
    }
  }
  return true;
}

}  // namespace vokhost::db
