// CSV writing and strict reading.
#include "db/csv.h"

namespace vokhost::db {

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
      if (pos < data.size() && data[pos] == ',') {
        ++pos;
        continue;
      }
      break;
    }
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

}  // namespace vokhost::db
