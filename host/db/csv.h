// Comma-separated values as RFC 4180 gives them: fields separated by commas,
// records ended by CRLF, a field holding a comma, quote, CR or LF written in
// double quotes with each quote doubled. Bytes are kept unchanged.
#ifndef VOKHOST_DB_CSV_H_
#define VOKHOST_DB_CSV_H_

#include <string>
#include <string_view>
#include <vector>

namespace vokhost::db {

// Appends one record ended by CRLF.
void AppendCsvRecord(const std::vector<std::string>& fields, std::string* out);

struct CsvError {
  size_t line = 0;  // 1-based line where the record went wrong
  std::string message;
};

// Returns true and fills *records iff `data` is well-formed: every quoted
// field closed and followed by a comma or the end of its record, no quote
// inside an unquoted field, no lone CR, no NUL byte, and every record as
// long as the first. A record may end with CRLF or LF; the last one may have
// no end.
bool ParseCsv(std::string_view data, std::vector<std::vector<std::string>>* records,
              CsvError* error);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_CSV_H_
