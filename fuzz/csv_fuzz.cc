// Fuzz target: the CSV reader of the import on arbitrary file bytes. A file
// it accepts, written out again record by record, reads back to the same
// records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "db/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vokhost::db::CsvError;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::vector<std::string>> records;
  CsvError error;
  if (!vokhost::db::ParseCsv(text, &records, &error)) {
    if (error.line == 0 || error.message.empty()) std::abort();
    return 0;
  }
  std::string written;
  for (const std::vector<std::string>& record : records) {
    if (record.size() != records.front().size()) std::abort();
    vokhost::db::AppendCsvRecord(record, &written);
  }
  std::vector<std::vector<std::string>> reread;
  if (!vokhost::db::ParseCsv(written, &reread, &error) || reread != records) std::abort();
  return 0;
}
