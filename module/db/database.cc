// The typed database layer: argument layouts of the host's database
// operations, the grow-and-retry rule of their text replies, criteria quoting
// and the field definition on first use.
#include "db/database.h"

#include <algorithm>

#include "core/host_bridge.h"
#include "core/page_services.h"
#include "foundation/decimal.h"

namespace {

// Turns typed calls into the argument words of the host's database operations and passes them to
// CallDatabase. The host works on a local copy of the caller's handle, and only OpenDatabase
// writes that copy back, after success. Text replies go through ReadReply, which retries once with
// a larger buffer; GetShortFieldText reads once into the caller's buffer instead. Operations
// return the host's code, while counts and field values fall back on zero or empty text when a
// read fails. Criteria are built as plain text and reach the host through ExecuteSearch.
constexpr std::uint32_t kNameReplyCapacity = 32;
constexpr std::uint32_t kDecimalReplyCapacity = 32;
// Also the size of the stack buffer in ReadReply, so a larger initial capacity would have no
// effect without raising this one.
constexpr std::uint32_t kTextReplyCapacity = 64;
// GetFieldDecimal passes this and the scale for every field, without looking at the field's own
// type word.
constexpr std::int32_t kDecimalPrecision = 75;
constexpr std::int32_t kDecimalScale = 25;

// Runs call(buffer, cell) with a reply buffer of initialCapacity bytes (at
// most kTextReplyCapacity, the largest initial capacity here; on the stack),
// replaced by one of the capacity the host asks for and retried once after
// kVOKBufferTooSmall. Returns the last result; on 0 stores
// the reply in *out.
template <typename CallWithReply>
VOKCode ReadReply(std::uint32_t initialCapacity, VOKString* out, CallWithReply call) {
  std::uint8_t first[kTextReplyCapacity];
  // Keeps the capacity told to the host within the array, whatever the caller asks for.
  const std::uint32_t capacity = std::min(initialCapacity, kTextReplyCapacity);
  // The host overwrites this cell with a size, so the offered capacity is kept apart for limiting
  // the reply below.
  std::uint32_t cell = capacity;
  const VOKCode result = call(Arg(first), Arg(&cell));
  if (result == kVOKOk) {
    *out = VOKString(first, std::min(cell, capacity));
    return result;
  }
  // Any other failure ends here and leaves *out untouched.
  if (result != kVOKBufferTooSmall) return result;
  // The cell now holds the size the host needs. A name of 40 bytes fails with the first 32 and is
  // read again into 40.
  HostReply reply(cell);
  // There is no third try: if this buffer is too small as well, the caller gets kVOKBufferTooSmall
  // and *out stays as it was.
  const VOKCode again = call(reply.buffer(), reply.cell());
  if (again == kVOKOk) *out = reply.Text();
  return again;
}

// An operation whose only argument is the handle.
VOKCode HandleOnly(VOKContext* context, VOKCode selector, const VOKDatabaseHandle* handle) {
  // The host receives the address of a copy, so nothing it writes there reaches the caller's
  // handle.
  VOKDatabaseHandle local = *handle;
  return CallDatabase(context, selector, Arg(&local));
}

// An operation that hands back a count in the cell of argument 6.
std::uint32_t CountOf(VOKContext* context, VOKCode selector, const VOKDatabaseHandle* handle) {
  VOKDatabaseHandle local = *handle;
  std::uint32_t count = 0;
  // A failed call also gives 0, so callers cannot tell it from an empty database.
  if (CallDatabase(context, selector, Arg(&local), 0, 0, 0, 0, Arg(&count)) != kVOKOk) return 0;
  return count;
}

// An operation on a record identifier (unsigned, size 4).
VOKCode WithIdentifier(VOKContext* context, VOKCode selector, const VOKDatabaseHandle* handle,
                       std::uint32_t identifier) {
  VOKDatabaseHandle local = *handle;
  std::uint32_t size = 4;
  // Tells the host to read the identifier cell as an unsigned number; it travels in the last
  // argument.
  std::uint32_t valueType = kVOKValueUnsigned;
  return CallDatabase(context, selector, Arg(&local), Arg(&identifier), Arg(&size), 0, 0,
                      Arg(&valueType));
}

// Sets a field from a 32-bit value cell of the given value type.
VOKCode SetFieldNumber(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field,
                       std::uint32_t value, std::uint32_t valueType) {
  VOKDatabaseHandle local = *handle;
  HostTextIn name(field, HostTextIn::kOwnStorage);
  std::uint32_t size = 4;
  return CallDatabase(context, kVOKDbSetFieldValue, Arg(&local), name.text(), name.count(),
                      Arg(&value), Arg(&size), Arg(&valueType));
}

// Reads a field into a value cell that starts as zero; the host's result is
// not looked at, so a failed read leaves the zero.
template <typename T>
T GetFieldNumber(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field,
                 std::uint32_t valueType) {
  VOKDatabaseHandle local = *handle;
  HostTextIn name(field, HostTextIn::kOwnStorage);
  T value = 0;
  // Depends on the type asked for: 4 bytes for the integers, 8 for a double. It has to agree with
  // valueType.
  std::uint32_t size = sizeof(T);
  CallDatabase(context, kVOKDbGetFieldValue, Arg(&local), name.text(), name.count(), Arg(&value),
               Arg(&size), Arg(&valueType));
  return value;
}

// Reads a field as text with the given initial reply capacity.
VOKCode GetFieldAsText(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field,
                       std::uint32_t capacity, VOKString* out) {
  VOKDatabaseHandle local = *handle;
  HostTextIn name(field, HostTextIn::kOwnStorage);
  std::uint32_t valueType = kVOKValueText;
  // ReadReply may run this twice, with a different buffer and cell each time; the name and the
  // type cell are shared by both calls.
  return ReadReply(capacity, out, [&](VOKWord buffer, VOKWord cell) {
    return CallDatabase(context, kVOKDbGetFieldValue, Arg(&local), name.text(), name.count(),
                        buffer, cell, Arg(&valueType));
  });
}

}  // namespace

VOKCode OpenDatabase(VOKContext* context, VOKDatabaseHandle* handle, const VOKString& name,
                     std::uint32_t mode, const VOKString& secondText) {
  VOKDatabaseHandle local = *handle;
  HostTextIn nameIn(name, HostTextIn::kOwnStorage);
  HostTextIn secondIn(secondText, HostTextIn::kOwnStorage);
  const VOKCode result =
      CallDatabase(context, kVOKDbOpenDatabase, Arg(&local), nameIn.text(), nameIn.count(),
                   secondIn.text(), secondIn.count(), Arg(&mode));
  // After a failure the caller still holds the handle it came with.
  if (result == kVOKOk) *handle = local;
  return result;
}

VOKCode CloseDatabase(VOKContext* context, const VOKDatabaseHandle* handle) {
  // The caller's handle variable is not reset, and it may be given to OpenDatabase again, as
  // CreateFieldsOnFirstUse does.
  return HandleOnly(context, kVOKDbCloseDatabase, handle);
}

VOKString GetDatabaseName(VOKContext* context, const VOKDatabaseHandle* handle) {
  VOKDatabaseHandle local = *handle;
  VOKString name;
  // The result is dropped on purpose of the signature: a failed read leaves the name empty.
  ReadReply(kNameReplyCapacity, &name, [&](VOKWord buffer, VOKWord cell) {
    return CallDatabase(context, kVOKDbDatabaseName, Arg(&local), buffer, cell);
  });
  return name;
}

VOKCode AddField(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& name,
                 std::uint32_t fieldType) {
  VOKDatabaseHandle local = *handle;
  HostTextIn nameCopy(name, HostTextIn::kCopy);
  return CallDatabase(context, kVOKDbAddField, Arg(&local), nameCopy.text(), nameCopy.count(), 0, 0,
                      Arg(&fieldType));
}

VOKCode GetFieldInfo(VOKContext* context, const VOKDatabaseHandle* handle, std::uint32_t index,
                     VOKString* name, std::uint32_t* fieldType) {
  VOKDatabaseHandle local = *handle;
  // One cell serves both ways: the index goes in and the type word comes out.
  std::uint32_t indexAndType = 0;
  VOKString reply;
  const VOKCode result = ReadReply(kNameReplyCapacity, &reply, [&](VOKWord buffer, VOKWord cell) {
    // Set again for every try, because the first call may have replaced the index in the cell; the
    // retry would then ask for another field.
    indexAndType = index;
    return CallDatabase(context, kVOKDbFieldInfo, Arg(&local), buffer, cell, 0, 0,
                        Arg(&indexAndType));
  });
  // The caller's name and type change together or not at all.
  if (result == kVOKOk) {
    *name = reply;
    *fieldType = indexAndType;
  }
  return result;
}

std::uint32_t GetFieldCount(VOKContext* context, const VOKDatabaseHandle* handle) {
  return CountOf(context, kVOKDbFieldCount, handle);
}

VOKCode CreateRecord(VOKContext* context, const VOKDatabaseHandle* handle) {
  return HandleOnly(context, kVOKDbCreateRecord, handle);
}

VOKCode AddRecord(VOKContext* context, const VOKDatabaseHandle* handle) {
  return HandleOnly(context, kVOKDbAddRecord, handle);
}

VOKCode UpdateRecord(VOKContext* context, const VOKDatabaseHandle* handle) {
  return HandleOnly(context, kVOKDbUpdateRecord, handle);
}

VOKCode EraseRecord(VOKContext* context, const VOKDatabaseHandle* handle,
                    std::uint32_t identifier) {
  return WithIdentifier(context, kVOKDbEraseRecord, handle, identifier);
}

VOKCode EraseAllRecords(VOKContext* context, const VOKDatabaseHandle* handle) {
  return HandleOnly(context, kVOKDbEraseAllRecords, handle);
}

VOKCode SetFieldBool(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field,
                     bool value) {
  // A truth value travels as the number 1 or 0, which GetFieldBool reads back by comparing with
  // zero.
  return SetFieldNumber(context, handle, field, value ? 1 : 0, kVOKValueUnsigned);
}

VOKCode SetFieldInteger(VOKContext* context, const VOKDatabaseHandle* handle,
                        const VOKString& field, std::int32_t value) {
  // The cast keeps the bits, and kVOKValueSigned tells the host how to read them: -1 travels as
  // 0xFFFFFFFF.
  return SetFieldNumber(context, handle, field, static_cast<std::uint32_t>(value), kVOKValueSigned);
}

VOKCode SetFieldText(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field,
                     const VOKString& text) {
  VOKDatabaseHandle local = *handle;
  HostTextIn name(field, HostTextIn::kOwnStorage);
  HostTextIn value(text, HostTextIn::kOwnStorage);
  std::uint32_t valueType = kVOKValueText;
  return CallDatabase(context, kVOKDbSetFieldValue, Arg(&local), name.text(), name.count(),
                      value.text(), value.count(), Arg(&valueType));
}

bool GetFieldBool(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field) {
  // Any number but zero counts as true, and a failed read gives false.
  return GetFieldNumber<std::uint32_t>(context, handle, field, kVOKValueUnsigned) != 0;
}

std::int32_t GetFieldInteger(VOKContext* context, const VOKDatabaseHandle* handle,
                             const VOKString& field) {
  return GetFieldNumber<std::int32_t>(context, handle, field, kVOKValueSigned);
}

std::uint32_t GetFieldUnsigned(VOKContext* context, const VOKDatabaseHandle* handle,
                               const VOKString& field) {
  // A failed read gives 0, so 0 alone does not prove that the field holds zero.
  return GetFieldNumber<std::uint32_t>(context, handle, field, kVOKValueUnsigned);
}

double GetFieldFloat(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field) {
  return GetFieldNumber<double>(context, handle, field, kVOKValueDouble);
}

VOKDecimal GetFieldDecimal(VOKContext* context, const VOKDatabaseHandle* handle,
                           const VOKString& field) {
  VOKString text;
  if (GetFieldAsText(context, handle, field, kDecimalReplyCapacity, &text) != kVOKOk) {
    text.Clear();
  }
  // After a failed read the number is made from an empty text.
  return VOKDecimal(kDecimalPrecision, kDecimalScale, text);
}

VOKString GetFieldText(VOKContext* context, const VOKDatabaseHandle* handle,
                       const VOKString& field) {
  VOKString text;
  // A text of up to 64 bytes takes one call and a longer one two. A failed read and an empty field
  // both give an empty text.
  if (GetFieldAsText(context, handle, field, kTextReplyCapacity, &text) != kVOKOk) text.Clear();
  return text;
}

// False means only that the text did not fit, and the caller then needs GetFieldText. Any other
// failure returns true with length 0, which matches the empty text GetFieldText gives. The bytes
// count only up to *length, with no promise of a terminating zero.
bool GetShortFieldText(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field,
                       std::uint8_t (&buffer)[kShortFieldText], std::uint32_t* length) {
  static_assert(kShortFieldText == kTextReplyCapacity, "the first read of GetFieldText");
  VOKDatabaseHandle local = *handle;
  HostTextIn name(field, HostTextIn::kOwnStorage);
  std::uint32_t valueType = kVOKValueText;
  std::uint32_t cell = kShortFieldText;
  const VOKCode result = CallDatabase(context, kVOKDbGetFieldValue, Arg(&local), name.text(),
                                      name.count(), Arg(buffer), Arg(&cell), Arg(&valueType));
  *length = result == kVOKOk ? std::min(cell, kShortFieldText) : 0;
  return result != kVOKBufferTooSmall;
}

std::uint32_t GetRecordCount(VOKContext* context, const VOKDatabaseHandle* handle) {
  return CountOf(context, kVOKDbRecordCount, handle);
}

std::uint32_t GetSearchCount(VOKContext* context, const VOKDatabaseHandle* handle) {
  return CountOf(context, kVOKDbSearchCount, handle);
}

VOKCode ClearSearch(VOKContext* context, const VOKDatabaseHandle* handle) {
  return HandleOnly(context, kVOKDbClearSearch, handle);
}

VOKCode ExecuteSearch(VOKContext* context, const VOKDatabaseHandle* handle,
                      const VOKString& criteria) {
  VOKDatabaseHandle local = *handle;
  HostTextIn text(criteria, HostTextIn::kOwnStorage);
  // The criteria go out exactly as given; quotes inside values must have been doubled before, as
  // CriteriaCondition does.
  return CallDatabase(context, kVOKDbExecuteSearch, Arg(&local), text.text(), text.count());
}

VOKCode MoveFirst(VOKContext* context, const VOKDatabaseHandle* handle) {
  // A result other than kVOKOk also has to be expected when nothing was found; RecordIds relies on
  // it to skip its loop.
  return HandleOnly(context, kVOKDbMoveFirst, handle);
}

VOKCode MovePrevious(VOKContext* context, const VOKDatabaseHandle* handle) {
  return HandleOnly(context, kVOKDbMovePrevious, handle);
}

VOKCode MoveNext(VOKContext* context, const VOKDatabaseHandle* handle) {
  // Loops over records run until this returns something other than kVOKOk, as in RecordIds.
  return HandleOnly(context, kVOKDbMoveNext, handle);
}

VOKCode MoveToRecord(VOKContext* context, const VOKDatabaseHandle* handle,
                     std::uint32_t identifier) {
  return WithIdentifier(context, kVOKDbMoveToRecord, handle, identifier);
}

VOKCode MoveForward(VOKContext* context, const VOKDatabaseHandle* handle, std::uint32_t count) {
  VOKDatabaseHandle local = *handle;
  // The number of records to move goes in the last argument, by address like the other values.
  return CallDatabase(context, kVOKDbMoveForward, Arg(&local), 0, 0, 0, 0, Arg(&count));
}

VOKCode ExportRecords(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& path,
                      const VOKString& fieldList, std::uint32_t* count) {
  VOKDatabaseHandle local = *handle;
  HostTextIn pathCopy(path, HostTextIn::kCopy);
  HostTextIn listCopy(fieldList, HostTextIn::kCopy);
  // Starts at zero and is handed to the caller even after a failure, so *count is always set: to
  // what the host wrote, or to 0.
  std::uint32_t written = 0;
  const VOKCode result =
      CallDatabase(context, kVOKDbExportRecords, Arg(&local), pathCopy.text(), pathCopy.count(),
                   listCopy.text(), listCopy.count(), Arg(&written));
  *count = written;
  return result;
}

VOKCode ImportRecords(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& path,
                      std::uint32_t* count) {
  VOKDatabaseHandle local = *handle;
  HostTextIn pathCopy(path, HostTextIn::kCopy);
  // As in ExportRecords, the caller's count is set whatever the result.
  std::uint32_t read = 0;
  const VOKCode result = CallDatabase(context, kVOKDbImportRecords, Arg(&local), pathCopy.text(),
                                      pathCopy.count(), 0, 0, Arg(&read));
  *count = read;
  return result;
}

VOKString QuoteCriteriaValue(const VOKString& value) {
  VOKString quoted = value;
  // Doubling a quote keeps it inside the value: O'Brien's becomes O''Brien''s. A single quote
  // would end the value early.
  quoted.ReplaceAll("'", VOKString("''"));
  return quoted;
}

VOKString CriteriaCondition(const VOKString& field, const VOKString& value) {
  // Builds the form without spaces, such as Group='Sports'. Only the value is quoted; the field
  // name is copied as it stands, so it has to be a real field name.
  VOKString condition = field;
  condition += "='";
  condition += QuoteCriteriaValue(value);
  condition += '\'';
  return condition;
}

VOKCode CreateFieldsOnFirstUse(VOKContext* context, VOKDatabaseHandle* handle,
                               const VOKString& databaseName, const VOKFieldDefinition* fields,
                               std::size_t fieldCount) {
  // The handle may be open for records, so it is closed before it is opened in the mode for
  // defining fields. The result is not looked at.
  CloseDatabase(context, handle);
  // When the host refuses this mode, no field is added and the function goes straight on to the
  // normal opening.
  if (OpenDatabase(context, handle, databaseName, kVOKOpenDefineFields) == kVOKOk) {
    for (std::size_t i = 0; i < fieldCount; ++i) {
      // The fields are added in the order of the array. The first refusal is reported and ends the
      // work with kVOKResultGeneral, so the fields after it are not tried.
      if (AddField(context, handle, *fields[i].name, fields[i].fieldType) != kVOKOk) {
        ReportError(context, "The database could not be created.",
                    "Please contact the webmaster to report this problem.");
        return kVOKResultGeneral;
      }
    }
    // Ends the defining mode; the handle has to be opened anew before records can be used.
    CloseDatabase(context, handle);
  }
  // Both ways lead here, and the caller gets the result of this opening with a handle ready for
  // records when it is kVOKOk.
  return OpenDatabase(context, handle, databaseName, kVOKOpenRecords);
}
