// The typed database layer: one function per database operation of the host,
// each laying its arguments into the database callback's six cells, plus the
// criteria quoting rule and the field definition a tag runs on first use.
//
// Every operation takes the request's context and the address of the cell
// that holds the database handle. The handle is copied into a local cell for
// each call, so the host may read it but never changes the caller's cell;
// only OpenDatabase writes it, and only on success.
#ifndef QUORVANE_DB_DATABASE_H_
#define QUORVANE_DB_DATABASE_H_

#include <cstddef>
#include <cstdint>

#include "foundation/vok_string.h"
#include "vok_interface.h"

class VOKDecimal;

// The host's handle of an open database; 0 until OpenDatabase succeeds.
using VOKDatabaseHandle = std::uint32_t;

// A field type word: attribute flags (kVOKFieldIndexed, kVOKFieldUnique),
// type code (kVOKFieldType...) and, for text, the length in characters.
constexpr std::uint32_t VOKFieldTypeWord(std::uint32_t flags, std::uint32_t typeCode,
                                         std::uint32_t length = 0) {
  return (flags & 0xFF000000u) | ((typeCode & 0xFFu) << 16) | (length & 0xFFFFu);
}

// ---- Databases and fields ----

// Opens the named database in mode (kVOKOpenRecords or kVOKOpenDefineFields)
// with the given second text (always "" in this module). Returns the host
// result; stores the new handle in *handle only when it is 0.
VOKCode OpenDatabase(VOKContext* context, VOKDatabaseHandle* handle, const VOKString& name,
                     std::uint32_t mode, const VOKString& secondText = VOKString());
VOKCode CloseDatabase(VOKContext* context, const VOKDatabaseHandle* handle);
// The database's name; "" when the host fails.
VOKString GetDatabaseName(VOKContext* context, const VOKDatabaseHandle* handle);
// Adds a field of the given type word (open mode kVOKOpenDefineFields).
VOKCode AddField(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& name,
                 std::uint32_t fieldType);
// Reads the name and type word of the field at index (0 to GetFieldCount - 1).
// Returns the host result; *name and *fieldType change only when it is 0.
VOKCode GetFieldInfo(VOKContext* context, const VOKDatabaseHandle* handle, std::uint32_t index,
                     VOKString* name, std::uint32_t* fieldType);
// The number of fields; 0 when the host fails.
std::uint32_t GetFieldCount(VOKContext* context, const VOKDatabaseHandle* handle);

// ---- Records ----

// Makes a new, empty record current until AddRecord stores it.
VOKCode CreateRecord(VOKContext* context, const VOKDatabaseHandle* handle);
// Stores the record made by CreateRecord; kVOKNotUnique when a unique field
// repeats another record's value.
VOKCode AddRecord(VOKContext* context, const VOKDatabaseHandle* handle);
// Stores the changes made to the current record.
VOKCode UpdateRecord(VOKContext* context, const VOKDatabaseHandle* handle);
VOKCode EraseRecord(VOKContext* context, const VOKDatabaseHandle* handle, std::uint32_t identifier);
VOKCode EraseAllRecords(VOKContext* context, const VOKDatabaseHandle* handle);

// ---- Field values of the current record ----

// Booleans travel as the unsigned integer 1 or 0.
VOKCode SetFieldBool(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field,
                     bool value);
VOKCode SetFieldInteger(VOKContext* context, const VOKDatabaseHandle* handle,
                        const VOKString& field, std::int32_t value);
VOKCode SetFieldText(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field,
                     const VOKString& text);
// The typed reads never fail towards the caller: a missing field or a failed
// call reads as false, 0, 0.0, an empty decimal or "". The record identifier
// is read with GetFieldInteger (or GetFieldUnsigned) of VOK_ID_FIELD_NAME.
bool GetFieldBool(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field);
std::int32_t GetFieldInteger(VOKContext* context, const VOKDatabaseHandle* handle,
                             const VOKString& field);
std::uint32_t GetFieldUnsigned(VOKContext* context, const VOKDatabaseHandle* handle,
                               const VOKString& field);
double GetFieldFloat(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field);
// The value read as text into a decimal of precision 75, scale 25.
VOKDecimal GetFieldDecimal(VOKContext* context, const VOKDatabaseHandle* handle,
                           const VOKString& field);
VOKString GetFieldText(VOKContext* context, const VOKDatabaseHandle* handle,
                       const VOKString& field);
// GetFieldText's first read, into the caller's buffer instead of a string:
// true with *length set when the text fits in kShortFieldText bytes (a failed
// read is the empty text); false for a longer one, which GetFieldText reads.
constexpr std::uint32_t kShortFieldText = 64;
bool GetShortFieldText(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& field,
                       std::uint8_t (&buffer)[kShortFieldText], std::uint32_t* length);

// ---- Selection and navigation ----

// Counts all records of the database, or those of the selection; 0 when the
// host fails.
std::uint32_t GetRecordCount(VOKContext* context, const VOKDatabaseHandle* handle);
std::uint32_t GetSearchCount(VOKContext* context, const VOKDatabaseHandle* handle);
VOKCode ClearSearch(VOKContext* context, const VOKDatabaseHandle* handle);
// Selects the records matching criteria ("" selects every record). Values
// written between single quotes in criteria must pass QuoteCriteriaValue.
VOKCode ExecuteSearch(VOKContext* context, const VOKDatabaseHandle* handle,
                      const VOKString& criteria);
// MoveFirst fails on an empty selection; MoveNext and MovePrevious answer
// kVOKEndOfSelection and kVOKBeginningOfSelection at its ends.
VOKCode MoveFirst(VOKContext* context, const VOKDatabaseHandle* handle);
VOKCode MovePrevious(VOKContext* context, const VOKDatabaseHandle* handle);
VOKCode MoveNext(VOKContext* context, const VOKDatabaseHandle* handle);
VOKCode MoveToRecord(VOKContext* context, const VOKDatabaseHandle* handle,
                     std::uint32_t identifier);
// Advances the current record by count records.
VOKCode MoveForward(VOKContext* context, const VOKDatabaseHandle* handle, std::uint32_t count);

// ---- Files ----

// Writes the selection's records with the fields of fieldList (names
// separated by single commas) to the file at path; the host answers
// kVOKEndOfSelection when everything was written. *count receives the
// host's count whatever the result.
VOKCode ExportRecords(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& path,
                      const VOKString& fieldList, std::uint32_t* count);
// Reads records from the file at path; *count as for ExportRecords.
VOKCode ImportRecords(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& path,
                      std::uint32_t* count);

// ---- Criteria texts ----

// Returns value with every single quote doubled, ready to stand between the
// single quotes of a criteria condition: the host reads a doubled quote as
// one quote character, so no value can end its quotes early.
VOKString QuoteCriteriaValue(const VOKString& value);
// Returns the compact condition field='value' with the value quoted.
VOKString CriteriaCondition(const VOKString& field, const VOKString& value);

// ---- Field definition on first use ----

struct VOKFieldDefinition {
  const VOKString* name;
  std::uint32_t fieldType;
};

// Defines the fields of a database that has none yet (its GetFieldCount was
// 0): closes *handle, reopens the database in kVOKOpenDefineFields, adds the
// fields in order, closes it and reopens it in kVOKOpenRecords. Returns that
// last open's result (0 means the caller continues with *handle). When an
// AddField fails it reports "The database could not be created." and returns
// kVOKResultGeneral, leaving the fields added so far and the handle open for
// defining; when the reopen for defining fails it goes straight to the last
// open.
VOKCode CreateFieldsOnFirstUse(VOKContext* context, VOKDatabaseHandle* handle,
                               const VOKString& databaseName, const VOKFieldDefinition* fields,
                               std::size_t fieldCount);

#endif  // QUORVANE_DB_DATABASE_H_
