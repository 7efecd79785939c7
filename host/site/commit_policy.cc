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

// With may_defer (and may_hold), a call of a kind that would likely wait for
// the write lock is handed on before it runs (HeldCommit::RunsAgain).
CallOutcome RunAttempts(Module& module, CallKind kind, const std::string& name, const PageTag* tag,
                        const CallEnvironment& env, int first_attempt, bool may_hold,
                        bool may_defer) {
  // The store learns per kind of call whether its first attempts tend to
  // run again: a tag of one page, or an action.
  std::string store_kind = name;
  if (tag != nullptr) store_kind += ' ' + env.journal.path + ':' + std::to_string(tag->line);
  if (may_hold && may_defer && env.engine != nullptr && env.engine->MostlyRunsAgain(store_kind)) {
    CallOutcome deferred;
    deferred.held = std::make_shared<HeldCommit>(nullptr, first_attempt - 1);
    deferred.held->End();
    return deferred;
  }
  for (int attempt = first_attempt;; ++attempt) {
    std::unique_ptr<db::Session> session =
        env.engine ? env.engine->NewSession(env.journal, store_kind, attempt) : nullptr;
    CallContext call;
    call.kind = kind;
    call.module = &module;
    call.request = env.request;
    call.tag = tag;
    call.name = name;
    call.region = env.region;
    call.charset = env.charset;
    call.files_folder = env.files_folder;
    call.preferences = env.preferences;
    call.session = session.get();
    call.log = env.log;
    VOKCode request = kind == CallKind::kTag ? kVOKRequestTag : kVOKRequestAction;
    CallOutcome outcome;
    outcome.result = InvokeModule(module, &call, request);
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
          outcome.held = std::make_shared<HeldCommit>(std::move(session), attempt);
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
                    const CallEnvironment& env, bool may_hold) {
  return RunAttempts(module, kind, name, tag, env, 0, may_hold, true);
}

namespace {

// The next attempt of a held call that RunsAgain(); a handed-on call's first
// attempt is no rerun.
CallOutcome NextAttempt(HeldCommit& held, Module& module, CallKind kind, const std::string& name,
                        const PageTag* tag, const CallEnvironment& env, bool may_hold) {
  if (held.session() != nullptr && env.stats) {
    env.stats->database_retries.fetch_add(1, std::memory_order_relaxed);
  }
  return RunAttempts(module, kind, name, tag, env, held.attempt() + 1, may_hold, false);
}

}  // namespace

void FinishHeldCall(CallOutcome* outcome, Module& module, CallKind kind, const std::string& name,
                    const PageTag* tag, const CallEnvironment& env) {
  std::shared_ptr<HeldCommit> held = std::move(outcome->held);
  if (held == nullptr) return;
  if (held->RunsAgain()) {
    *outcome = NextAttempt(*held, module, kind, name, tag, env, false);
    return;
  }
  Settle(*held->session(), &outcome->reports, &outcome->result);
  outcome->unreachable = outcome->result != 0 && held->session()->Unreachable();
}

void RerunHeldCall(CallOutcome* outcome, Module& module, CallKind kind, const std::string& name,
                   const PageTag* tag, const CallEnvironment& env) {
  std::shared_ptr<HeldCommit> held = std::move(outcome->held);
  *outcome = NextAttempt(*held, module, kind, name, tag, env, true);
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
      if (locked_work_.Submit(std::move(rerun))) return;
    }
    // Durable, failed, or to run again on the worker (the locked threads'
    // queue is full).
    resume([held](const HttpRequest&) { return held->finish(); });
  });
}

}  // namespace vokhost
