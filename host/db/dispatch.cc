// Callback dispatch and cell marshalling: the one reader of the interface's
// cells in the engine. A table names, for every selector the engine
// answers, what the call needs (a connection, an open database's handle)
// and what a handle's kept field list may serve; each entry reads the
// call's cells, calls a typed member of the session and writes its reply.
#include <cstring>
#include <string>

#include "db/session.h"
#include "util/cells.h"

namespace vokhost::db {
namespace {

using cells::ReadU32;
using cells::Reply;
using cells::WriteU32;

// A text in (see util/cells.h), copied.
bool TextIn(VOKWord text, VOKWord count_cell, std::string* out) {
  std::string_view view;
  if (!cells::TextIn(text, count_cell, &view)) return false;
  out->assign(view);
  return true;
}

// The cells a call passes, as the interface header's table for its selector
// describes them.
struct Args {
  VOKWord a1, a2, a3, a4, a5, a6;
};

// What a selector needs before its handler runs.
enum class Needs {
  kNothing,     // runs without a connection
  kConnection,  // an open connection
  kHandle,      // an open connection and, in a1, the cell of an open database's handle
};

// What a call on a handle whose field list was kept (Handle::fields_kept)
// makes of the list.
enum class KeptFields {
  kServe,           // the kept list serves: the calls of displays, clicks and spends
  kServeOrConfirm,  // it serves, but a field it lacks is looked for again first
  kConfirm,         // the list is read before the call
};

using Handler = VOKCode (*)(Session::Impl& session, Handle* handle, const Args& args);

struct Entry {
  VOKWord selector;
  Needs needs;
  KeptFields kept;
  Handler handler;
};

// ---- Cells in, typed calls, replies out ----

VOKCode OpenConnection(Session::Impl& session, Handle*, const Args& args) {
  if (session.ConnectionInUse()) return kVOKHostRefused;
  if (args.a2 == 0) return session.OpenConnection(nullptr);
  std::string joined;
  if (!TextIn(args.a2, args.a3, &joined)) return kVOKHostBadArgument;
  size_t first = joined.find(',');
  size_t second = first == std::string::npos ? first : joined.find(',', first + 1);
  if (second == std::string::npos) return kVOKHostBadArgument;
  SourceLogin login{std::string_view(joined).substr(0, first),
                    joined.substr(first + 1, second - first - 1), joined.substr(second + 1)};
  VOKCode code = session.OpenConnection(&login);
  std::fill(joined.begin(), joined.end(), '\0');
  std::fill(login.password.begin(), login.password.end(), '\0');
  return code;
}

VOKCode OpenDatabase(Session::Impl& session, Handle*, const Args& args) {
  std::string name;
  VOKWord handle_cell = args.a1, mode_cell = args.a6;
  if (handle_cell == 0 || mode_cell == 0 || !TextIn(args.a2, args.a3, &name)) {
    return kVOKHostBadArgument;
  }
  uint32_t id = 0;
  VOKCode code = session.OpenDatabase(name, ReadU32(mode_cell), &id);
  if (code == kVOKOk) WriteU32(handle_cell, id);
  return code;
}

VOKCode AddField(Session::Impl& session, Handle* handle, const Args& args) {
  std::string name;
  if (args.a6 == 0 || !TextIn(args.a2, args.a3, &name)) return kVOKHostBadArgument;
  return session.AddField(*handle, name, ReadU32(args.a6));
}

VOKCode FieldInfo(Session::Impl&, Handle* handle, const Args& args) {
  if (args.a6 == 0) return kVOKHostBadArgument;
  uint32_t index = ReadU32(args.a6);
  if (index >= handle->fields.size()) return kVOKHostNotFound;
  const Field& field = handle->fields[index];
  VOKCode code = Reply(args.a2, args.a3, field.name);
  if (code == kVOKOk) WriteU32(args.a6, field.type_word);
  return code;
}

// Writes a count into the cell a6 names.
template <typename Count>
VOKCode CountOut(const Args& args, Count count) {
  WriteU32(args.a6, static_cast<uint32_t>(count));
  return kVOKOk;
}

// GetFieldValue: a2/a3 the field's name, a4 the value's buffer, a5 its
// size, a6 the value type.
VOKCode GetFieldValue(Session::Impl& session, Handle* handle, const Args& args) {
  std::string_view name;
  VOKWord value = args.a4, size = args.a5;
  if (args.a6 == 0 || !cells::TextIn(args.a2, args.a3, &name)) return kVOKHostBadArgument;
  uint32_t type = ReadU32(args.a6);
  size_t width = type == kVOKValueDouble ? 8 : 4;
  if (type == kVOKValueText) {
    if (size == 0) return kVOKHostBadArgument;
  } else if (type == kVOKValueUnsigned || type == kVOKValueSigned || type == kVOKValueDouble) {
    if (value == 0 || (size != 0 && ReadU32(size) < width)) return kVOKHostBadArgument;
  } else {
    return kVOKHostBadArgument;
  }
  const Field* field = nullptr;
  SqlValue made;
  const SqlValue* stored = nullptr;
  VOKCode code = session.ReadValue(*handle, name, &made, &field, &stored);
  // Text as stored goes out without a copy.
  const auto* stored_text = code == kVOKOk ? std::get_if<std::string>(stored) : nullptr;
  if (stored_text != nullptr && type == kVOKValueText) return Reply(value, size, *stored_text);
  // A stored integer goes out as its low 32 bits, which FromStored would
  // make of it for either integer type.
  const auto* stored_integer = code == kVOKOk ? std::get_if<int64_t>(stored) : nullptr;
  if (stored_integer != nullptr && (type == kVOKValueUnsigned || type == kVOKValueSigned)) {
    const auto bits = static_cast<uint32_t>(*stored_integer);
    std::memcpy(reinterpret_cast<void*>(value), &bits, 4);
    return kVOKOk;
  }
  CellValue cell;
  if (code == kVOKOk) code = FromStored(*field, *stored, type, &cell);
  if (code != kVOKOk) {
    if (type == kVOKValueText) {
      WriteU32(size, 0);
    } else {
      std::memset(reinterpret_cast<void*>(value), 0, width);
    }
    return code;
  }
  if (const auto* text = std::get_if<std::string>(&cell)) return Reply(value, size, *text);
  if (const auto* bits = std::get_if<uint32_t>(&cell))
    std::memcpy(reinterpret_cast<void*>(value), bits, 4);
  if (const auto* number = std::get_if<int32_t>(&cell))
    std::memcpy(reinterpret_cast<void*>(value), number, 4);
  if (const auto* real = std::get_if<double>(&cell))
    std::memcpy(reinterpret_cast<void*>(value), real, 8);
  return kVOKOk;
}

// SetFieldValue: the cells as GetFieldValue's, a4/a5 the value in.
VOKCode SetFieldValue(Session::Impl& session, Handle* handle, const Args& args) {
  std::string name;
  VOKWord value = args.a4, size = args.a5;
  if (args.a6 == 0 || !TextIn(args.a2, args.a3, &name)) return kVOKHostBadArgument;
  uint32_t type = ReadU32(args.a6);
  CellValue cell;
  if (type == kVOKValueText) {
    std::string text;
    if (!TextIn(value, size, &text)) return kVOKHostBadArgument;
    cell = std::move(text);
  } else if (type == kVOKValueUnsigned || type == kVOKValueSigned) {
    if (value == 0 || (size != 0 && ReadU32(size) < 4)) return kVOKHostBadArgument;
    uint32_t bits = ReadU32(value);
    cell = type == kVOKValueSigned ? CellValue(static_cast<int32_t>(bits)) : CellValue(bits);
  } else if (type == kVOKValueDouble) {
    if (value == 0 || (size != 0 && ReadU32(size) < 8)) return kVOKHostBadArgument;
    double real = 0;
    std::memcpy(&real, reinterpret_cast<const void*>(value), sizeof real);
    cell = real;
  } else {
    return kVOKHostBadArgument;
  }
  return session.SetValue(*handle, name, cell);
}

// True iff a2 and a6 name a record identifier: a6 its value type, which
// must be an integer's.
bool RecordIdIn(const Args& args, uint32_t* id) {
  if (args.a2 == 0 || args.a6 == 0) return false;
  uint32_t type = ReadU32(args.a6);
  if (type != kVOKValueUnsigned && type != kVOKValueSigned) return false;
  *id = ReadU32(args.a2);
  return true;
}

// A move fixes the selection before its cells are looked at.
VOKCode MoveForward(Session::Impl& session, Handle* handle, const Args& args) {
  VOKCode code = session.StartSelection(*handle);
  if (code != kVOKOk) return code;
  if (args.a6 == 0) return kVOKHostBadArgument;
  return session.MoveForward(*handle, ReadU32(args.a6));
}

VOKCode MoveToRecord(Session::Impl& session, Handle* handle, const Args& args) {
  VOKCode code = session.StartSelection(*handle);
  if (code != kVOKOk) return code;
  uint32_t id = 0;
  if (!RecordIdIn(args, &id)) return kVOKHostBadArgument;
  return session.MoveToRecord(*handle, id);
}

VOKCode EraseRecord(Session::Impl& session, Handle* handle, const Args& args) {
  uint32_t id = 0;
  if (!RecordIdIn(args, &id)) return kVOKHostBadArgument;
  return session.EraseRecord(*handle, id);
}

// ExportRecords: a2/a3 the file's path, a4/a5 the fields' names apart by
// commas, a6 the count of records written.
VOKCode ExportRecords(Session::Impl& session, Handle* handle, const Args& args) {
  std::string path, list;
  if (args.a6 == 0 || !TextIn(args.a2, args.a3, &path) || !TextIn(args.a4, args.a5, &list)) {
    return kVOKHostBadArgument;
  }
  WriteU32(args.a6, 0);
  uint32_t written = 0;
  VOKCode code = session.Export(*handle, path, list, &written);
  if (code == kVOKEndOfSelection) WriteU32(args.a6, written);
  return code;
}

// ImportRecords: a2/a3 the file's path, a6 the count of records added.
VOKCode ImportRecords(Session::Impl& session, Handle* handle, const Args& args) {
  std::string path;
  if (args.a6 == 0 || !TextIn(args.a2, args.a3, &path)) return kVOKHostBadArgument;
  WriteU32(args.a6, 0);
  uint32_t added = 0;
  VOKCode code = session.Import(*handle, path, &added);
  if (code == kVOKOk) WriteU32(args.a6, added);
  return code;
}

// One table of every selector the engine answers. A handler whose entry
// needs a handle is given the one a1 names, never null; others get null.
// The calls a display makes for every record come first.
constexpr Entry kEntries[] = {
    {kVOKDbGetFieldValue, Needs::kHandle, KeptFields::kServeOrConfirm, GetFieldValue},
    {kVOKDbMoveNext, Needs::kHandle, KeptFields::kServe,
     [](Session::Impl& session, Handle* handle, const Args&) { return session.MoveNext(*handle); }},
    {kVOKDbOpenConnection, Needs::kNothing, KeptFields::kServe, OpenConnection},
    {kVOKDbCloseConnection, Needs::kConnection, KeptFields::kServe,
     [](Session::Impl& session, Handle*, const Args&) { return session.CloseConnection(); }},
    {kVOKDbOpenDatabase, Needs::kConnection, KeptFields::kServe, OpenDatabase},
    {kVOKDbCloseDatabase, Needs::kHandle, KeptFields::kServe,
     [](Session::Impl& session, Handle*, const Args& args) {
       session.CloseDatabase(ReadU32(args.a1));
       return VOKCode{kVOKOk};
     }},
    {kVOKDbDatabaseName, Needs::kHandle, KeptFields::kServe,
     [](Session::Impl&, Handle* handle, const Args& args) {
       return Reply(args.a2, args.a3, handle->name);
     }},
    {kVOKDbAddField, Needs::kHandle, KeptFields::kConfirm, AddField},
    {kVOKDbFieldInfo, Needs::kHandle, KeptFields::kConfirm, FieldInfo},
    {kVOKDbFieldCount, Needs::kHandle, KeptFields::kServe,
     [](Session::Impl&, Handle* handle, const Args& args) {
       if (args.a6 == 0) return VOKCode{kVOKHostBadArgument};
       return CountOut(args, handle->fields.size());
     }},
    {kVOKDbCreateRecord, Needs::kHandle, KeptFields::kConfirm,
     [](Session::Impl&, Handle* handle, const Args&) {
       handle->BeginNewRecord();
       return VOKCode{kVOKOk};
     }},
    {kVOKDbAddRecord, Needs::kHandle, KeptFields::kConfirm,
     [](Session::Impl& session, Handle* handle, const Args&) {
       return session.AddRecord(*handle);
     }},
    {kVOKDbUpdateRecord, Needs::kHandle, KeptFields::kServe,
     [](Session::Impl& session, Handle* handle, const Args&) {
       return session.UpdateRecord(*handle);
     }},
    {kVOKDbEraseRecord, Needs::kHandle, KeptFields::kConfirm, EraseRecord},
    {kVOKDbEraseAllRecords, Needs::kHandle, KeptFields::kConfirm,
     [](Session::Impl& session, Handle* handle, const Args&) {
       return session.EraseAllRecords(*handle);
     }},
    {kVOKDbSetFieldValue, Needs::kHandle, KeptFields::kServeOrConfirm, SetFieldValue},
    {kVOKDbRecordCount, Needs::kHandle, KeptFields::kServe,
     [](Session::Impl& session, Handle* handle, const Args& args) {
       if (args.a6 == 0) return VOKCode{kVOKHostBadArgument};
       int64_t count = 0;
       VOKCode code = session.RecordCount(*handle, &count);
       return code == kVOKOk ? CountOut(args, count) : code;
     }},
    {kVOKDbClearSearch, Needs::kHandle, KeptFields::kServe,
     [](Session::Impl&, Handle* handle, const Args&) {
       handle->ClearSelection();
       return VOKCode{kVOKOk};
     }},
    {kVOKDbExecuteSearch, Needs::kHandle, KeptFields::kServe,
     [](Session::Impl& session, Handle* handle, const Args& args) {
       std::string criteria;
       if (!TextIn(args.a2, args.a3, &criteria)) return VOKCode{kVOKHostBadArgument};
       return session.Search(*handle, criteria);
     }},
    {kVOKDbSearchCount, Needs::kHandle, KeptFields::kServe,
     [](Session::Impl& session, Handle* handle, const Args& args) {
       if (args.a6 == 0) return VOKCode{kVOKHostBadArgument};
       size_t count = 0;
       VOKCode code = session.SearchCount(*handle, &count);
       return code == kVOKOk ? CountOut(args, count) : code;
     }},
    {kVOKDbMoveFirst, Needs::kHandle, KeptFields::kServe,
     [](Session::Impl& session, Handle* handle, const Args&) {
       return session.MoveFirst(*handle);
     }},
    {kVOKDbMovePrevious, Needs::kHandle, KeptFields::kServe,
     [](Session::Impl& session, Handle* handle, const Args&) {
       return session.MovePrevious(*handle);
     }},
    {kVOKDbMoveToRecord, Needs::kHandle, KeptFields::kServe, MoveToRecord},
    {kVOKDbMoveForward, Needs::kHandle, KeptFields::kServe, MoveForward},
    {kVOKDbExportRecords, Needs::kHandle, KeptFields::kConfirm, ExportRecords},
    {kVOKDbImportRecords, Needs::kHandle, KeptFields::kConfirm, ImportRecords},
};

}  // namespace

VOKCode Session::Impl::Dispatch(VOKWord selector, VOKWord a1, VOKWord a2, VOKWord a3, VOKWord a4,
                                VOKWord a5, VOKWord a6) {
  const Entry* entry = nullptr;
  for (const Entry& candidate : kEntries) {
    if (candidate.selector == selector) {
      entry = &candidate;
      break;
    }
  }
  // Without a connection every call but the one opening it is refused as
  // such, an unknown selector included.
  if ((entry == nullptr || entry->needs != Needs::kNothing) && (!connection || module_closed)) {
    return kVOKHostNoConnection;
  }
  if (entry == nullptr) return kVOKHostUnknownSelector;
  Handle* handle = nullptr;
  if (entry->needs == Needs::kHandle) {
    handle = a1 == 0 ? nullptr : FindHandle(ReadU32(a1));
    if (handle == nullptr) return kVOKHostBadHandle;
  }
  const Args args{a1, a2, a3, a4, a5, a6};
  if (handle != nullptr && handle->fields_kept) {
    if (entry->kept == KeptFields::kServeOrConfirm) {
      VOKCode code = entry->handler(*this, handle, args);
      bool grew = false;
      if (code != kVOKHostNotFound || ConfirmFields(*handle, &grew) != kVOKOk || !grew) {
        return code;
      }
    } else if (entry->kept == KeptFields::kConfirm) {
      VOKCode code = ConfirmFields(*handle);
      if (code != kVOKOk) return code;
    }
  }
  return entry->handler(*this, handle, args);
}

}  // namespace vokhost::db
