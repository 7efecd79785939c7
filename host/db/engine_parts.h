// The parts of the engine that its rooms share, each behind its own small
// interface: what a session and the upkeep may use of their engine.
#ifndef VOKHOST_DB_ENGINE_PARTS_H_
#define VOKHOST_DB_ENGINE_PARTS_H_

#include <cstdint>
#include <string_view>

#include "db/catalog_cache.h"
#include "db/engine.h"
#include "db/rerun_hints.h"
#include "db/store_registry.h"

namespace vokhost::db {

// Milliseconds since 1970-01-01 UTC by the options' clock (the system's
// unless a test sets one).
int64_t EngineNowMs(const EngineOptions& options);

// Owned by the engine, which outlives every session; each part is
// thread-safe.
struct EngineParts {
  const EngineOptions& options;
  StoreRegistry& stores;
  CatalogCache& catalog;
  RerunHints& hints;

  int64_t NowMs() const { return EngineNowMs(options); }
  // True iff the changes of module database `database` go to the journal.
  bool Journaled(std::string_view database) const;
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_ENGINE_PARTS_H_
