// libFuzzer target: any text given to the criteria compiler either compiles
// to SQL with one bound value per placeholder or is refused at a position
// inside the text; and a search with it through the engine either runs or
// is refused, never failing in the store.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "db/criteria.h"
#include "db/engine.h"
#include "db/sqlite_backend.h"

namespace {

using vokhost::db::Engine;
using vokhost::db::Field;

const Field kFields[] = {
    {"Group", 0x02060019, 0},   {"Group Identifier", 0x02010000, 1},
    {"Ad Name", 0x02060019, 2}, {"Impressions", 0x00020000, 3},
    {"Hits", 0x00030000, 4},    {"Weight", 0x00040000, 5},
    {"Price", 0x00050000, 6},   {"HTML Code", 0x00070000, 7},
};

VOKWord W(const void* p) { return reinterpret_cast<VOKWord>(p); }

// An engine on an in-memory store whose database "Fuzz" has kFields and a
// few records.
Engine& FuzzEngine() {
  static std::unique_ptr<Engine> engine = [] {
    vokhost::db::EngineOptions options;
    options.database_file = ":memory:";
    std::string error;
    auto opened = Engine::Open(options, &error);
    if (!opened) std::abort();
    auto session = opened->NewSession();
    uint32_t handle = 0, mode = kVOKOpenDefineFields, count = 5, empty = 1;
    session->Call(kVOKDbOpenConnection, 0, 0, 0, 0, 0, 0);
    session->Call(kVOKDbOpenDatabase, W(&handle), W("Fuzz"), W(&count), W(""), W(&empty), W(&mode));
    for (const Field& field : kFields) {
      std::string name = field.name;
      uint32_t size = static_cast<uint32_t>(name.size() + 1), word = field.type_word;
      uint32_t cell = handle;
      session->Call(kVOKDbAddField, W(&cell), W(name.data()), W(&size), 0, 0, W(&word));
    }
    for (int i = 0; i < 3; ++i) {
      uint32_t cell = handle;
      session->Call(kVOKDbCreateRecord, W(&cell), 0, 0, 0, 0, 0);
      session->Call(kVOKDbAddRecord, W(&cell), 0, 0, 0, 0, 0);
    }
    if (session->Call(kVOKDbCloseConnection, 0, 0, 0, 0, 0, 0) != kVOKOk) std::abort();
    return opened;
  }();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  vokhost::db::CompiledCriteria out;
  vokhost::db::CriteriaError error;
  if (vokhost::db::CompileCriteria(text, kFields, vokhost::db::SqliteDialect(), &out, &error)) {
    size_t marks = 0;
    for (char c : out.where) marks += c == '?';
    if (marks != out.params.size() || out.where.find('\'') != std::string::npos ||
        out.where.find(';') != std::string::npos) {
      std::abort();
    }
  } else if (error.position > size) {
    std::abort();
  }

  auto session = FuzzEngine().NewSession();
  uint32_t handle = 0, mode = kVOKOpenRecords, count = 5, empty = 1;
  session->Call(kVOKDbOpenConnection, 0, 0, 0, 0, 0, 0);
  session->Call(kVOKDbOpenDatabase, W(&handle), W("Fuzz"), W(&count), W(""), W(&empty), W(&mode));
  uint32_t length = static_cast<uint32_t>(text.size() + 1);
  VOKCode code =
      session->Call(kVOKDbExecuteSearch, W(&handle), W(text.c_str()), W(&length), 0, 0, 0);
  if (code != kVOKOk && code != kVOKHostSyntax && code != kVOKHostTypeMismatch) std::abort();
  session->Rollback();
  return 0;
}
