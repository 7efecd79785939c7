// Field value conversions. Integers of every kind are stored as SQL integers
// (booleans 1/0), floats as doubles, decimals and texts as bytes.
#include "db/values.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vokhost::db {
namespace {

// Converts field values between the cells a module passes, texts and the stored SQL form. ToStored
// picks a path by the cell's type: 32-bit integers go to StoreInteger, and the rest end in
// ParseText unless a double meets a float field, so the range, syntax and length checks sit mainly
// in ParseText. FromStored goes the other way and sends stored texts back through ParseText to
// read them as numbers. These functions keep no state and write their result only on success.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// from_chars takes a minus but no plus, so one plus is stripped first. The whole text must be used
// up: "12x", "1 " and an empty text fail, as does a number beyond 64 bits.
bool ParseInt64(std::string_view text, int64_t* out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Needs at least one digit, on either side of an optional point: "5.", ".5" and "-0.25" pass,
// while ".", "+" and "1e3" fail.
bool ValidDecimal(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  return digits > 0 && i == text.size();
}

// Gives the shortest text that reads back as the same double, which may have an exponent.
std::string DoubleText(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Never gives an exponent, which ValidDecimal would refuse. The largest double has 309 digits
// before the point and the smallest takes about 326 characters, so 512 are enough.
std::string FixedText(double value) {
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Stores an integer of the 32-bit family; `bits` is the value's 32 bits and
// `is_signed` how the module meant them.
VOKCode StoreInteger(const Field& field, uint32_t bits, bool is_signed, SqlValue* stored) {
  // The same bits can mean two numbers: 0xFFFFFFFF is -1 if signed and 4294967295 if not. Float,
  // decimal and text fields keep the number the module meant; integer and unsigned fields
  // reinterpret the bits in their own way.
  int64_t as_number = is_signed ? static_cast<int64_t>(static_cast<int32_t>(bits)) : bits;
  switch (field.code()) {
    case kVOKFieldTypeBoolean:
      *stored = static_cast<int64_t>(bits != 0 ? 1 : 0);
      return kVOKOk;
    case kVOKFieldTypeInteger:
      *stored = static_cast<int64_t>(static_cast<int32_t>(bits));
      return kVOKOk;
    case kVOKFieldTypeUnsigned:
      *stored = static_cast<int64_t>(bits);
      return kVOKOk;
    case kVOKFieldTypeFloat:
      *stored = static_cast<double>(as_number);
      return kVOKOk;
    default:
      // Passes a string cell, so ToStored goes on to ParseText and does not come back here. 12345
      // for a text field of length 4 thus gives kVOKHostTooLong.
      return ToStored(field, CellValue(std::to_string(as_number)), stored);
  }
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string ColumnName(int position) {
  std::string name = "c";
  name += std::to_string(position);
  return name;
}

Field IdentifierField() {
  return Field{VOK_ID_FIELD_NAME, static_cast<uint32_t>(kVOKFieldTypeUnsigned) << 16, -1};
}

bool ValidTypeWord(uint32_t word) {
  uint32_t flags = word >> 24;
  // In the top byte only bits 1 and 2 may be set.
  if ((flags & ~0x06u) != 0) return false;
  uint32_t code = VOK_FIELD_TYPE_CODE(word);
  if (code < kVOKFieldTypeBoolean || code > kVOKFieldTypeLongText) return false;
  return code != kVOKFieldTypeText || VOK_FIELD_LENGTH(word) > 0;
}

SqlValue DefaultValue(const Field& field) {
  switch (field.code()) {
    case kVOKFieldTypeBoolean:
    case kVOKFieldTypeInteger:
    case kVOKFieldTypeUnsigned:
      return int64_t{0};
    case kVOKFieldTypeFloat:
      return 0.0;
    case kVOKFieldTypeDecimal:
      // Not an empty text, which ValidDecimal would refuse.
      return std::string("0");
    default:
      return std::string();
  }
}

VOKCode ToStored(const Field& field, const CellValue& value, SqlValue* stored) {
  if (const auto* u = std::get_if<uint32_t>(&value)) return StoreInteger(field, *u, false, stored);
  if (const auto* i = std::get_if<int32_t>(&value)) {
    return StoreInteger(field, static_cast<uint32_t>(*i), true, stored);
  }
  if (const auto* d = std::get_if<double>(&value)) {
    // Must come before the casts below, which are undefined for NaN and infinities.
    if (!std::isfinite(*d)) return kVOKHostTypeMismatch;
    switch (field.code()) {
      case kVOKFieldTypeFloat:
        *stored = *d;
        return kVOKOk;
      case kVOKFieldTypeBoolean:
      case kVOKFieldTypeInteger:
      case kVOKFieldTypeUnsigned: {
        // This range covers signed and unsigned fields together; ParseText then applies the
        // field's own. 3000000000.0 passes here, is refused for an integer field and kept for an
        // unsigned one. For a boolean field 2.0 is refused, though the integer 2 is stored as 1.
        if (std::trunc(*d) != *d || *d < -2147483648.0 || *d > 4294967295.0) {
          return kVOKHostTypeMismatch;
        }
        return ParseText(field, std::to_string(static_cast<int64_t>(*d)), stored);
      }
      case kVOKFieldTypeDecimal:
        return ParseText(field, FixedText(*d), stored);
      default:
        return ParseText(field, DoubleText(*d), stored);
    }
  }
  return ParseText(field, std::get<std::string>(value), stored);
}

VOKCode ParseText(const Field& field, std::string_view text, SqlValue* stored) {
  int64_t number = 0;
  switch (field.code()) {
    case kVOKFieldTypeBoolean:
      if (text == "1" || SameName(text, "true")) {
        *stored = int64_t{1};
      } else if (text == "0" || SameName(text, "false")) {
        *stored = int64_t{0};
      } else {
        return kVOKHostTypeMismatch;
      }
      return kVOKOk;
    case kVOKFieldTypeInteger:
      // Parsed as 64 bits first, so that 2147483648 is refused by the range check instead of
      // wrapping.
      if (!ParseInt64(text, &number) || number < std::numeric_limits<int32_t>::min() ||
          number > std::numeric_limits<int32_t>::max()) {
        return kVOKHostTypeMismatch;
      }
      *stored = number;
      return kVOKOk;
    case kVOKFieldTypeUnsigned:
      if (text.starts_with('-') || !ParseInt64(text, &number) ||
          number > std::numeric_limits<uint32_t>::max()) {
        return kVOKHostTypeMismatch;
      }
      *stored = number;
      return kVOKOk;
    case kVOKFieldTypeFloat: {
      double d = 0;
      std::string_view digits = text;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
      // from_chars also reads "inf" and "nan", hence the check for a finite result.
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
          !std::isfinite(d)) {
        return kVOKHostTypeMismatch;
      }
      *stored = d;
      return kVOKOk;
    }
    case kVOKFieldTypeDecimal:
      // The text is stored as written: "+1.50" keeps its plus and its last zero.
      if (!ValidDecimal(text)) return kVOKHostTypeMismatch;
      *stored = std::string(text);
      return kVOKOk;
    case kVOKFieldTypeText:
      // The length counts bytes, so a UTF-8 letter outside ASCII takes two or more.
      if (text.size() > field.length()) return kVOKHostTooLong;
      *stored = std::string(text);
      return kVOKOk;
    case kVOKFieldTypeLongText:
      *stored = std::string(text);
      return kVOKOk;
    default:
      return kVOKHostTypeMismatch;
  }
}

VOKCode FromStored(const Field& field, const SqlValue& stored, uint32_t value_type,
                   CellValue* value) {
  if (value_type == kVOKValueText) {
    *value = StoredText(field, stored);
    return kVOKOk;
  }
  double real = 0;
  int64_t integer = 0;
  if (const auto* i = std::get_if<int64_t>(&stored)) {
    integer = *i;
    real = static_cast<double>(*i);
  } else if (const auto* d = std::get_if<double>(&stored)) {
    real = *d;
    if (value_type != kVOKValueDouble) {
      // A fraction or a number outside both 32-bit ranges has no integer reading.
      if (std::trunc(real) != real || real < -2147483648.0 || real > 4294967295.0) {
        return kVOKHostTypeMismatch;
      }
      integer = static_cast<int64_t>(real);
    }
  } else if (const auto* s = std::get_if<std::string>(&stored)) {
    // Swaps the field's type for the one asked for, so that ParseText applies number rules:
    // "12.50" reads as the double 12.5 but not as an integer. What it parses is a number, so the
    // call below recurses just once.
    Field as_number = field;
    as_number.type_word =
        static_cast<uint32_t>(value_type == kVOKValueDouble ? kVOKFieldTypeFloat
                                                            : kVOKFieldTypeInteger)
        << 16;
    SqlValue parsed;
    if (value_type == kVOKValueUnsigned) as_number.type_word = kVOKFieldTypeUnsigned << 16;
    if (ParseText(as_number, *s, &parsed) != kVOKOk) return kVOKHostTypeMismatch;
    return FromStored(as_number, parsed, value_type, value);
  }
  switch (value_type) {
    case kVOKValueUnsigned:
      *value = static_cast<uint32_t>(integer);
      return kVOKOk;
    // Keeps the low 32 bits, so a stored 4294967295 reads as -1.
    case kVOKValueSigned:
      *value = static_cast<int32_t>(static_cast<uint32_t>(integer));
      return kVOKOk;
    case kVOKValueDouble:
      *value = real;
      return kVOKOk;
    default:
      return kVOKHostBadArgument;
  }
}

std::string StoredText(const Field&, const SqlValue& stored) {
  if (const auto* i = std::get_if<int64_t>(&stored)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&stored)) return DoubleText(*d);
  if (const auto* s = std::get_if<std::string>(&stored)) return *s;
  return std::string();
}

}  // namespace vokhost::db
