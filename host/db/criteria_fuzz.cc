// libFuzzer target: any text given to the criteria compiler either compiles
// to SQL with one bound value per placeholder or is refused at a position
// inside the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "db/criteria.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vokhost::db::Field;
  static const Field kFields[] = {
      {"Group", 0x02060019, 0},   {"Group Identifier", 0x02010000, 1},
      {"Ad Name", 0x02060019, 2}, {"Impressions", 0x00020000, 3},
      {"Hits", 0x00030000, 4},    {"Weight", 0x00040000, 5},
      {"Price", 0x00050000, 6},   {"HTML Code", 0x00070000, 7},
  };
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vokhost::db::CompiledCriteria out;
  vokhost::db::CriteriaError error;
  if (vokhost::db::CompileCriteria(text, kFields, &out, &error)) {
    size_t marks = 0;
    for (char c : out.where) marks += c == '?';
    if (marks != out.params.size() || out.where.find('\'') != std::string::npos ||
        out.where.find(';') != std::string::npos) {
      std::abort();
    }
  } else if (error.position > size) {
    std::abort();
  }
  return 0;
}
