// Upkeep: the engine's background thread, which ends the imports that
// processes which died left pending (at start-up, then with every pruning)
// and deletes the journal entries older than the configured time from every
// store opened so far (a minute after start-up, then hourly).
#ifndef VOKHOST_DB_UPKEEP_H_
#define VOKHOST_DB_UPKEEP_H_

#include <condition_variable>
#include <thread>
#include <vector>

#include "db/engine_parts.h"
#include "util/mutex.h"

namespace vokhost::db {

class Upkeep {
 public:
  explicit Upkeep(const EngineParts& engine) : engine_(engine) {}
  // Stops and joins the thread, if it was started.
  ~Upkeep();
  Upkeep(const Upkeep&) = delete;
  Upkeep& operator=(const Upkeep&) = delete;

  // Starts the thread.
  void Start();
  // Ends dead imports and deletes old entries (if the journal is on) now,
  // on the calling thread.
  void Prune();

 private:
  void Run() EXCLUDES(mu_);
  void EndDeadImports(const std::vector<Store*>& stores);

  const EngineParts& engine_;
  std::thread thread_;  // set by Start
  Mutex mu_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_UPKEEP_H_
