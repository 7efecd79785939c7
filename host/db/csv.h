// Comma-separated values as RFC 4180 gives them: fields separated by commas,
// records ended by CRLF, a field holding a comma, quote, CR or LF written in
// double quotes with each quote doubled. Bytes are kept unchanged.
#ifndef VOKHOST_DB_CSV_H_
#define VOKHOST_DB_CSV_H_

#include <string>
#include <string_view>
#include <vector>

#include "util/store_settings.h"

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

using CsvEncoding = ::vokhost::CsvEncoding;  // util/store_settings.h

// The bytes of an export file holding the ISO-8859-1 `data`.
std::string EncodeCsvFile(std::string data, CsvEncoding encoding);

// How an import file is read: UTF-8 when it starts with a byte-order mark
// (removed here) or is valid UTF-8 throughout, else ISO-8859-1 as it is.
// Returns false when the file has a byte-order mark but is not valid UTF-8.
bool DetectCsvEncoding(std::string* data, CsvEncoding* encoding);

// Converts one UTF-8 field to ISO-8859-1. Returns false, with the first
// character it cannot hold in *refused, when the text has one above U+00FF.
bool Utf8FieldToLatin1(std::string_view utf8, std::string* latin1, char32_t* refused);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_CSV_H_
