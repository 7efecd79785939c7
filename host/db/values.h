// Fields and their values: the field type word, the stored form of each type
// and the conversions between stored values, value cells and texts.
#ifndef VOKHOST_DB_VALUES_H_
#define VOKHOST_DB_VALUES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "db/sql.h"
#include "vok_interface.h"

namespace vokhost::db {

// One field of a database, as the catalog keeps it.
struct Field {
  std::string name;
  uint32_t type_word = 0;
  int position = 0;  // 0-based; the column is c<position>; -1 is the record identifier

  uint32_t code() const { return VOK_FIELD_TYPE_CODE(type_word); }
  uint32_t length() const { return VOK_FIELD_LENGTH(type_word); }
  bool is_identifier() const { return position < 0; }
  bool is_text() const { return code() == kVOKFieldTypeText || code() == kVOKFieldTypeLongText; }
};

// The SQL column of the field at `position`: c<position>.
std::string ColumnName(int position);

// The record identifier as a field (unsigned, never written).
Field IdentifierField();

// Returns true iff `word` is a field type word this engine can store.
bool ValidTypeWord(uint32_t word);

// The value a new record holds (its column's default: Dialect::
// ColumnDeclaration).
SqlValue DefaultValue(const Field& field);

// A value as the module hands it over or asks for it.
using CellValue = std::variant<uint32_t, int32_t, double, std::string>;

// Converts a value to the stored form of `field`: 0 on success, or
// kVOKHostTypeMismatch / kVOKHostTooLong.
VOKCode ToStored(const Field& field, const CellValue& value, SqlValue* stored);

// Parses a text (criteria value, CSV cell, text write) as a value of
// `field`'s type; the same result codes as ToStored.
VOKCode ParseText(const Field& field, std::string_view text, SqlValue* stored);

// Reads a stored value as the value type `value_type` (kVOKValue...):
// 0 on success or kVOKHostTypeMismatch.
VOKCode FromStored(const Field& field, const SqlValue& stored, uint32_t value_type,
                   CellValue* value);

// The text form of a stored value (what export writes and text reads give).
std::string StoredText(const Field& field, const SqlValue& stored);

// ASCII case-insensitive equality, the rule for every name.
bool SameName(std::string_view a, std::string_view b);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_VALUES_H_
