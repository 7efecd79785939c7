// Upkeep: pruning the journal and ending dead imports, on a thread of the
// engine.
#include "db/upkeep.h"

#include <chrono>
#include <string>

#include "db/own_statements.h"
#include "db/transfer.h"

namespace vokhost::db {

// Keeps one worker thread that ends dead imports in the embedded store at once, then calls Prune
// after a minute and again an hour after each pass. Only stopping_ is shared through mu_: the
// destructor sets it under the lock, wakes the thread and joins it, so it waits for a pass already
// running. Prune itself takes no lock of this class.
Upkeep::~Upkeep() {
  {
    MutexLock lock(&mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Upkeep::Start() {
  thread_ = std::thread([this] { Run(); });
}

void Upkeep::Run() {
  EndDeadImports({&engine_.stores.embedded()});
  auto wait = std::chrono::steady_clock::duration(std::chrono::minutes(1));
  mu_.Lock();
  while (!stopping_) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    // The deadline is fixed outside this loop, so an early wake-up resumes the same wait instead
    // of starting a new one.
    while (!stopping_ && mu_.WaitUntil(&wake_, deadline)) {
    }
    if (stopping_) break;
    // Unlocked during the pass so that the destructor can set stopping_ meanwhile.
    mu_.Unlock();
    Prune();
    mu_.Lock();
    wait = std::chrono::hours(1);
  }
  mu_.Unlock();
}

void Upkeep::EndDeadImports(const std::vector<Store*>& stores) {
  for (Store* store : stores) {
    if (!store->snapshots() || !store->Intact(engine_.options.log)) continue;
    std::vector<PendingImport> dead;
    ReadOwn(*store, [&](SqlConnection& connection) {
      return ReadPendingImports(connection, engine_.NowMs() - kImportLeaseMs, &dead) ==
             SqlStatus::kOk;
    });
    for (const PendingImport& import : dead) EndImport(*store, import);
  }
}

void Upkeep::Prune() {
  std::vector<Store*> stores = engine_.stores.Opened();
  EndDeadImports(stores);
  const EngineOptions& options = engine_.options;
  if (!options.journal || options.journal_keep_days <= 0) return;
  // Widened before multiplying: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
  int64_t before = engine_.NowMs() - int64_t{options.journal_keep_days} * 86400 * 1000;
  constexpr int64_t kBatch = 5000;  // so that the write lock is never held for long
  SqlValue params[] = {kBatch, before};
  const std::string prune = std::string(
                                "DELETE FROM vok_journal WHERE seq IN (SELECT seq FROM vok_journal "
                                "ORDER BY seq LIMIT ?) AND time_ms < ? AND ") +
                            kNotPending;
  for (Store* store : stores) {
    // Only a store whose oldest entry is old is written to.
    bool more = ReadOwn(*store, [&](SqlConnection& connection) {
      bool old = false;
      connection.Run(std::string("SELECT time_ms FROM vok_journal WHERE ") + kNotPending +
                         " ORDER BY seq LIMIT 1",
                     {}, [&](const SqlRow& row) {
                       old = row.Int(0) < before;
                       return false;
                     });
      return old;
    });
    // The oldest first: entries are appended in time order.
    while (more) {
      // Cleared before the write, so only a full batch asks for another: 12,000 old entries, none
      // pending, go as 5000, 5000 and 2000, and the 2000 ends the loop.
      more = false;
      bool ok = WriteOwn(*store, options.log, prune, params,
                         [&](SqlConnection& connection) { more = connection.Changes() == kBatch; });
      if (!ok) break;
    }
  }
}

}  // namespace vokhost::db
