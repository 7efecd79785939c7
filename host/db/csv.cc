// CSV writing and strict reading.
#include "db/csv.h"

namespace vokhost::db {

// Turns lists of strings into comma-separated records and back, and moves text between Latin-1 and
// UTF-8. An import runs DetectCsvEncoding on the whole file, which strips the byte-order mark,
// then ParseCsv, then Utf8FieldToLatin1 on each field. Splitting before converting works because
// the bytes of a multi-byte UTF-8 sequence are all 0x80 or above, so none can pass for a comma,
// quote or line end. An export gathers its records with AppendCsvRecord and encodes the finished
// text once. The functions keep no state between calls.
void AppendCsvRecord(const std::vector<std::string>& fields, std::string* out) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) *out += ',';
    const std::string& field = fields[i];
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      *out += field;
      continue;
    }
    *out += '"';
    for (char c : field) {
      if (c == '"') *out += '"';
      *out += c;
    }
    *out += '"';
  }
  *out += "\r\n";
}

// Walks the data once, an outer turn per record and an inner turn per field. Empty data succeeds
// with no records. On failure *records still holds the records read before the bad one; on success
// *error is left untouched.
bool ParseCsv(std::string_view data, std::vector<std::vector<std::string>>* records,
              CsvError* error) {
  records->clear();
  size_t line = 1;
  size_t pos = 0;
  auto fail = [&](const char* message) {
    error->line = line;
    error->message = message;
    return false;
  };
  while (pos < data.size()) {
    // A quoted field can span lines, so the start is kept for errors that concern the record as a
    // whole.
    size_t record_line = line;
    std::vector<std::string> record;
    for (;;) {
      std::string field;
      if (pos < data.size() && data[pos] == '"') {
        ++pos;
        for (;;) {
          if (pos >= data.size()) {
            line = record_line;
            return fail("a quoted field is not closed");
          }
          char c = data[pos++];
          if (c == '\0') return fail("the file holds a NUL byte");
          if (c == '"') {
            if (pos < data.size() && data[pos] == '"') {
              field += '"';
              ++pos;
              continue;
            }
            break;
          }
          if (c == '\n') ++line;
          field += c;
        }
        if (pos < data.size() && data[pos] != ',' && data[pos] != '\r' && data[pos] != '\n') {
          return fail("a quoted field is followed by more text");
        }
      } else {
        while (pos < data.size() && data[pos] != ',' && data[pos] != '\r' && data[pos] != '\n') {
          char c = data[pos++];
          if (c == '"') return fail("a quote inside an unquoted field");
          if (c == '\0') return fail("the file holds a NUL byte");
          field += c;
        }
      }
      record.push_back(std::move(field));
      // A comma at the very end still starts another field: "a," gives "a" and an empty one.
      if (pos < data.size() && data[pos] == ',') {
        ++pos;
        continue;
      }
      break;
    }
    // A blank line is a record of one empty field, so it is refused when the first record has
    // more.
    if (pos < data.size()) {
      if (data[pos] == '\r') {
        if (pos + 1 >= data.size() || data[pos + 1] != '\n') return fail("a CR without LF");
        ++pos;
      }
      ++pos;
      ++line;
    }
    if (!records->empty() && record.size() != records->front().size()) {
      line = record_line;
      return fail("the record does not have as many fields as the header");
    }
    records->push_back(std::move(record));
  }
  return true;
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The code point starting at text[*pos], advancing *pos past it; false when
// the bytes there are not a valid, shortest UTF-8 sequence.
bool NextUtf8(std::string_view text, size_t* pos, char32_t* cp) {
  unsigned char lead = static_cast<unsigned char>(text[*pos]);
  size_t length = lead < 0x80         ? 1
                  : (lead >> 5) == 6  ? 2
                  : (lead >> 4) == 14 ? 3
                  : (lead >> 3) == 30 ? 4
                                      : 0;
  // Checked before the continuation bytes are read, so a sequence cut off at the end fails instead
  // of reading past it.
  if (length == 0 || *pos + length > text.size()) return false;
  // Keeps the payload bits of the lead byte. For C3 A9 the mask is 0x1F, leaving 3; the loop then
  // makes (3 << 6) | 0x29 = 0xE9.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[*pos + i]);
    if ((c & 0xC0) != 0x80) return false;
    value = (value << 6) | (c & 0x3F);
  }
  // Indexed by length. C0 AF decodes to 0x2F, below the 0x80 a two-byte sequence must reach, so it
  // is refused as overlong.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return false;
  }
  *pos += length;
  *cp = value;
  return true;
}

}  // namespace

std::string EncodeCsvFile(std::string data, CsvEncoding encoding) {
  if (encoding == CsvEncoding::kLatin1) return data;
  std::string out(kByteOrderMark);
  out.reserve(data.size() + data.size() / 8 + 3);
  for (unsigned char c : data) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // A Latin-1 byte equals its code point, so two bytes suffice: E9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The mark is removed even when the result is false. Plain ASCII counts as UTF-8.
bool DetectCsvEncoding(std::string* data, CsvEncoding* encoding) {
  bool marked = data->starts_with(kByteOrderMark);
  if (marked) data->erase(0, kByteOrderMark.size());
  bool valid = true;
  char32_t cp = 0;
  for (size_t pos = 0; valid && pos < data->size();) valid = NextUtf8(*data, &pos, &cp);
  *encoding = valid ? CsvEncoding::kUtf8 : CsvEncoding::kLatin1;
  return valid || !marked;
}

bool Utf8FieldToLatin1(std::string_view utf8, std::string* latin1, char32_t* refused) {
  latin1->clear();
  char32_t cp = 0;
  for (size_t pos = 0; pos < utf8.size();) {
    // A failed decode leaves pos where it was, so one byte is taken and decoding resumes at the
    // next.
    if (!NextUtf8(utf8, &pos, &cp)) {
      cp = static_cast<unsigned char>(utf8[pos]);  // not UTF-8: taken as Latin-1
      ++pos;
    }
    if (cp > 0xFF) {
      *refused = cp;
      return false;
    }
    latin1->push_back(static_cast<char>(cp));
  }
  return true;
}

}  // namespace vokhost::db
