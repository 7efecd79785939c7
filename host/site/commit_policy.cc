// The commit policy of module calls: the attempts of a call, its commit,
// roll-back or journal note, the held commits and the hand-off of reruns to
// the locked threads (see commit_policy.h for the threads).
#include "site/commit_policy.h"

#include "modules/module_loader.h"

namespace vokhost {

namespace {

// The threads that run calls likely to wait for the store's write lock: a
// few per worker, so that the calls that queue for the lock while the
// committer flushes can share the next flush. Beyond kMaxQueuedLocked
// waiting reruns, a rerun runs on a worker.
constexpr int kLockedThreadsPerWorker = 4;
constexpr size_t kMaxQueuedLocked = 4096;

// What the store's verdict on a call's commit adds to its outcome.
void Settle(db::Session& session, std::vector<db::Report>* reports, VOKCode* result) {
  for (db::Report& report : session.TakeReports()) reports->push_back(std::move(report));
  if (session.ShouldRetry()) {
    reports->push_back(
        {"The database was too busy to complete this request.", "Please try again in a moment."});
    if (*result == 0) *result = kVOKHostBusy;
  } else if (session.CommitFailed()) {
    reports->push_back({"The changes made by this page could not be saved.",
                        "Please try again; if the problem persists, contact the "
                        "webmaster."});
    if (*result == 0) *result = kVOKHostStorageError;
  }
}

// The store learns per kind of call whether its first attempts tend to run
// again: a tag of one page, or an action.
std::string StoreKind(const std::string& name, const PageTag* tag, const CallEnvironment& env) {
  if (tag == nullptr) return name;
  return name + ' ' + env.journal.path + ':' + std::to_string(tag->line);
}

// The threads of the row-locking source the call's last run used, if any.
TaskPool* RowLockingThreads(const CallHistory* history) {
  if (history == nullptr || history->place() != CallHistory::Place::kRowLocking) return nullptr;
  return history->threads();
}

// Where a call that may be handed on before it runs goes instead: the
// threads of the row-locking source its last run used, or the locked
// threads (null) for a kind that mostly runs again; false: it runs here.
bool HandsOn(const std::string& name, const PageTag* tag, const CallEnvironment& env,
             const CallHistory* history, TaskPool** threads) {
  *threads = RowLockingThreads(history);
  if (*threads != nullptr) return true;
  return (history == nullptr || history->place() != CallHistory::Place::kNoStore) &&
         env.engine->MostlyRunsAgain(StoreKind(name, tag, env));
}

// With may_defer (and may_hold), a call that would likely wait for the write
// lock or a data source's rows is handed on before it runs
// (HeldCommit::RunsAgain).
CallOutcome RunAttempts(Module& module, CallKind kind, const std::string& name, const PageTag* tag,
                        const CallEnvironment& env, CallHistory* history, int first_attempt,
                        bool may_hold, bool may_defer) {
  TaskPool* threads = nullptr;
  if (may_hold && may_defer && env.engine != nullptr &&
      HandsOn(name, tag, env, history, &threads)) {
    CallOutcome deferred;
    deferred.held = std::make_shared<HeldCommit>(nullptr, first_attempt - 1, threads);
    deferred.held->End();
    return deferred;
  }
  std::string store_kind;
  for (int attempt = first_attempt;; ++attempt) {
    std::unique_ptr<db::Session> session;
    CallContext call;
    if (env.engine != nullptr) {
      // Made only when the module first uses the database.
      call.open_session = [&] {
        if (store_kind.empty()) store_kind = StoreKind(name, tag, env);
        session = env.engine->NewSession(env.journal, store_kind, attempt);
        return session.get();
      };
    }
    call.kind = kind;
    call.module = &module;
    call.request = env.request;
    call.tag = tag;
    call.name = name;
    call.region = env.region;
    call.charset = env.charset;
    call.files_folder = env.files_folder;
    call.preferences = env.preferences;
    call.log = env.log;
    VOKCode request = kind == CallKind::kTag ? kVOKRequestTag : kVOKRequestAction;
    CallOutcome outcome;
    outcome.result = InvokeModule(module, &call, request);
    if (history != nullptr) history->Record(session.get(), env.source_threads);
    if (session) {
      // A call's changes are all-or-nothing: kept only when it succeeded and
      // the request keeps changes (a throw leaves the session to roll back).
      bool keep = outcome.result == 0 && !env.transaction.rolled_back();
      const std::string& uncounted = env.transaction.uncounted();
      if (!keep && (outcome.result != 0 || uncounted.empty())) {
        session->Rollback();
      } else if (may_hold) {
        // Kept changes, or the journal's note of a request not counted.
        auto held = std::make_shared<HeldCommit>(std::move(session), attempt);
        auto end = [held] { held->End(); };
        if (keep) {
          held->session()->CommitThen(end);
        } else {
          held->session()->NotCountedThen(uncounted, end);
        }
        if (!held->Ended()) {
          outcome.output = std::move(call.output);
          outcome.reports = std::move(call.reports);
          outcome.redirect = std::move(call.redirect);
          outcome.status = call.status;
          outcome.held = std::move(held);
          return outcome;
        }
        session = std::move(held->session());
      } else if (keep) {
        session->Commit();
      } else {
        session->NotCounted(uncounted);
      }
      if (session->ShouldRetry() && attempt < kMaxDatabaseRetries) {
        if (may_hold && may_defer) {
          // Handed on too: the next attempt may wait for the write lock.
          outcome.held =
              std::make_shared<HeldCommit>(std::move(session), attempt, RowLockingThreads(history));
          outcome.held->End();
          return outcome;
        }
        if (env.stats) env.stats->database_retries.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      Settle(*session, &call.reports, &outcome.result);
      outcome.unreachable = outcome.result != 0 && session->Unreachable();
    }
    outcome.output = std::move(call.output);
    outcome.reports = std::move(call.reports);
    outcome.redirect = std::move(call.redirect);
    outcome.status = call.status;
    return outcome;
  }
}

}  // namespace

TaskPool* SourceThreads::For(const std::string& source, size_t connections) {
  MutexLock lock(&mutex_);
  for (auto& [name, pool] : pools_) {
    if (name == source) return pool.get();
  }
  size_t threads = connections > 0 ? connections : kDefaultSourceThreads;
  pools_.emplace_back(source,
                      std::make_unique<TaskPool>(static_cast<int>(threads), kMaxQueuedLocked));
  return pools_.back().second.get();
}

void CallHistory::Record(const db::Session* session, SourceThreads* source_threads) {
  Place now = Place::kNoStore;
  TaskPool* pool = nullptr;
  if (session != nullptr) {
    std::string source;
    size_t connections = 0;
    switch (session->StoreReached(&source, &connections)) {
      case db::Session::Reached::kNone:
        return;
      case db::Session::Reached::kSerialised:
        now = Place::kSerialised;
        break;
      case db::Session::Reached::kRowLocking:
        now = Place::kRowLocking;
        if (source_threads != nullptr) pool = source_threads->For(source, connections);
        break;
    }
  }
  // Written only when it changed: the calls of a busy tag share the line.
  if (threads() != pool) threads_.store(pool, std::memory_order_release);
  if (place() != now) place_.store(now, std::memory_order_release);
}

void HeldCommit::Then(std::function<void()> next) {
  {
    MutexLock lock(&mutex_);
    if (!ended_) {
      next_ = std::move(next);
      return;
    }
  }
  next();
}

void HeldCommit::End() {
  std::function<void()> next;
  {
    MutexLock lock(&mutex_);
    ended_ = true;
    next = std::move(next_);
  }
  if (next) next();
}

bool HeldCommit::Ended() {
  MutexLock lock(&mutex_);
  return ended_;
}

bool HeldCommit::RunsAgain() {
  return session_ == nullptr || (session_->ShouldRetry() && attempt_ < kMaxDatabaseRetries);
}

CallOutcome RunCall(Module& module, CallKind kind, const std::string& name, const PageTag* tag,
                    const CallEnvironment& env, bool may_hold, CallHistory* history) {
  return RunAttempts(module, kind, name, tag, env, history, 0, may_hold, true);
}

namespace {

// The next attempt of a held call that RunsAgain(); a handed-on call's first
// attempt is no rerun.
CallOutcome NextAttempt(HeldCommit& held, Module& module, CallKind kind, const std::string& name,
                        const PageTag* tag, const CallEnvironment& env, CallHistory* history,
                        bool may_hold) {
  if (held.session() != nullptr && env.stats) {
    env.stats->database_retries.fetch_add(1, std::memory_order_relaxed);
  }
  return RunAttempts(module, kind, name, tag, env, history, held.attempt() + 1, may_hold, false);
}

}  // namespace

void FinishHeldCall(CallOutcome* outcome, Module& module, CallKind kind, const std::string& name,
                    const PageTag* tag, const CallEnvironment& env, CallHistory* history) {
  std::shared_ptr<HeldCommit> held = std::move(outcome->held);
  if (held == nullptr) return;
  if (held->RunsAgain()) {
    *outcome = NextAttempt(*held, module, kind, name, tag, env, history, false);
    return;
  }
  Settle(*held->session(), &outcome->reports, &outcome->result);
  outcome->unreachable = outcome->result != 0 && held->session()->Unreachable();
}

void RerunHeldCall(CallOutcome* outcome, Module& module, CallKind kind, const std::string& name,
                   const PageTag* tag, const CallEnvironment& env, CallHistory* history) {
  std::shared_ptr<HeldCommit> held = std::move(outcome->held);
  *outcome = NextAttempt(*held, module, kind, name, tag, env, history, true);
}

HeldDelivery::HeldDelivery(int workers)
    : locked_work_(kLockedThreadsPerWorker * workers, kMaxQueuedLocked) {}

void HeldDelivery::Deliver(std::shared_ptr<HeldCommit> commit, std::shared_ptr<HeldAnswer> held,
                           std::function<void(RequestHandler::Next)> resume) {
  HeldCommit& ending = *commit;
  ending.Then([this, commit = std::move(commit), held = std::move(held),
               resume = std::move(resume)]() mutable {
    if (commit->RunsAgain()) {
      auto rerun = [this, held, resume] {
        if (std::shared_ptr<HeldCommit> next = held->rerun()) {
          Deliver(std::move(next), held, resume);
        } else {
          resume([held](const HttpRequest&) { return held->finish(); });
        }
      };
      TaskPool* threads = commit->threads() ? commit->threads() : &locked_work_;
      if (threads->Submit(std::move(rerun))) return;
    }
    // Durable, failed, or to run again on the worker (the locked threads'
    // queue is full).
    resume([held](const HttpRequest&) { return held->finish(); });
  });
}

}  // namespace vokhost
