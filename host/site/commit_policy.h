// How the database changes of a request's module calls are kept: which
// calls commit, roll back or leave only a journal note (TransactionScope),
// how often a call runs again after a store conflict, and how an answer
// waits for its changes to become durable without blocking a worker
// (HeldCommit, HeldAnswer, HeldDelivery). The rest of the site is
// mechanism around it: the page renderer assembles pages from the calls'
// outcomes, the store commits and flushes.
//
// The threads of a held answer and its hand-offs:
//
//   worker                          store's committer       locked thread
//   ------                          -----------------       -------------
//   RunCall(may_hold)
//     failed, or nothing to keep:
//       rolled back, answered at once
//     a call whose last run used a data source that locks rows, or a
//     kind that mostly runs again:
//       handed on unrun (ended)
//     else CommitThen/NotCountedThen -> queued for a flush
//   HoldAnswer: HeldAnswer{commit, rerun, finish}
//   HeldDelivery::Deliver:
//     commit->Then(next) ..........> flushed: End() runs next
//     (the worker goes on; an        (next runs at once where
//     ended commit runs next here)    the commit has ended)
//                                     durable or failed:
//       a worker <--- resume(finish)
//                                     RunsAgain():
//                                       submit ------------> held->rerun()
//                                                            (may wait for the
//                                                            write lock, or for
//                                                            its source's rows
//                                                            on that source's
//                                                            threads); its
//                                                            commit: Deliver
//   finish(): FinishHeldCall (settles the outcome, or runs the call again
//   here when the locked threads' queue was full), then the page's or the
//   action's answer.
//
// Without may_hold, or when the commit ends before RunCall returns, the
// call is answered on the worker that ran it.
//
// What a call did last (CallHistory) decides where the next call of the
// same tag or action starts:
//
//   kUnknown --run--> kNoStore     no session, no rerun hint: runs on the
//      |                           worker
//      +------run--> kSerialised   runs on the worker (the embedded store
//      |                           gathers its commits; a kind that mostly
//      |                           runs again goes to the locked threads)
//      +------run--> kRowLocking   handed on unrun to the threads of its
//                                  source, as many as its connections
//
// and every run sets it again from what that run reached.
#ifndef VOKHOST_SITE_COMMIT_POLICY_H_
#define VOKHOST_SITE_COMMIT_POLICY_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/engine.h"
#include "http/handler.h"
#include "http/http_types.h"
#include "modules/services.h"
#include "pages/page_scanner.h"
#include "util/charset.h"
#include "util/mutex.h"
#include "util/task_pool.h"

namespace vokhost {

class HostLog;
class ModuleSet;
class PreferenceStore;
struct Module;

struct Stats {
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> server_errors{0};  // answers with status >= 500
  std::atomic<uint64_t> failed_tags{0};
  std::atomic<uint64_t> database_retries{0};
  std::atomic<uint64_t> parked_requests{0};  // held back while many answers waited
};

// What one HTTP request wants done with the database changes of its module
// calls. The request owns it (CallEnvironment::transaction) and every call of
// the request consults it when the call has returned: a call that succeeded
// commits (Session::Commit), one that failed or threw rolls back. After
// Rollback() the request keeps nothing more: every later call of it rolls
// back even when it succeeds (a HEAD request, a repeated click that is not
// counted); calls that committed before stay committed. Used by the
// request's thread.
class TransactionScope {
 public:
  void Rollback() { rolled_back_ = true; }
  bool rolled_back() const { return rolled_back_; }
  // Rollback() of a request the host does not count: its calls that
  // succeed leave their changes in the journal only, marked with `reason`.
  void NotCounted(std::string reason) {
    rolled_back_ = true;
    uncounted_ = std::move(reason);
  }
  const std::string& uncounted() const { return uncounted_; }

 private:
  bool rolled_back_ = false;
  std::string uncounted_;
};

class SourceThreads;

// What every module call of one request shares.
struct CallEnvironment {
  ModuleSet* modules = nullptr;
  db::Engine* engine = nullptr;
  PreferenceStore* preferences = nullptr;
  HostLog* log = nullptr;
  Stats* stats = nullptr;
  Charset charset = Charset::kUtf8;
  std::string files_folder;  // with a trailing '/'
  std::string region;
  const RequestView* request = nullptr;
  db::RequestInfo journal;  // what the journal says about this request
  // Where the calls of data sources that lock rows run; null: on the
  // thread that calls.
  SourceThreads* source_threads = nullptr;
  // Whether the request keeps the changes of its calls that succeed.
  TransactionScope transaction;
};

class HeldCommit;

// The threads that run the calls whose data source's store locks rows:
// such a call waits through its round trips and for the rows others hold,
// so it runs on threads of its source, as many as the source lends
// connections at once, and not on a worker. Thread-safe.
class SourceThreads {
 public:
  // The threads of `source`, made at its first use: `connections` of them
  // (0: kDefaultSourceThreads).
  TaskPool* For(const std::string& source, size_t connections) EXCLUDES(mutex_);

  static constexpr size_t kDefaultSourceThreads = 16;

 private:
  Mutex mutex_;
  std::vector<std::pair<std::string, std::unique_ptr<TaskPool>>> pools_ GUARDED_BY(mutex_);
};

// What the last call of one tag of a page, or of one action, reached, for
// the next call of it (see the drawing at the top). Thread-safe; a stale
// read costs the next call only where it runs, never what it does.
class CallHistory {
 public:
  enum class Place : uint8_t { kUnknown, kNoStore, kSerialised, kRowLocking };
  Place place() const { return place_.load(std::memory_order_acquire); }
  // The threads of its source (kRowLocking).
  TaskPool* threads() const { return threads_.load(std::memory_order_acquire); }
  // Notes what a run reached: no session, or the store its session began
  // on (one it could not reach leaves the history as it was).
  void Record(const db::Session* session, SourceThreads* source_threads);

 private:
  std::atomic<Place> place_{Place::kUnknown};
  std::atomic<TaskPool*> threads_{nullptr};
};

// The result of one tag or action call, after any database retries.
struct CallOutcome {
  VOKCode result = 0;               // the module's result, or a host code when the store failed
  std::string output;               // as the module wrote it (ISO-8859-1)
  std::vector<db::Report> reports;  // module charset
  std::optional<std::string> redirect;
  int status = 0;
  // The call failed because its data source could not be reached.
  bool unreachable = false;
  // Set when the call's commit was handed on and has not ended yet (RunCall
  // with may_hold): once held->Then() says it has, FinishHeldCall completes
  // the outcome.
  std::shared_ptr<HeldCommit> held;
};

// A call's commit whose changes are in the store's open transaction but not
// yet durable (or whose commit may still fail or find a conflict).
class HeldCommit {
 public:
  // threads: where the call runs again when it RunsAgain() (null: the
  // locked threads).
  HeldCommit(std::unique_ptr<db::Session> session, int attempt, TaskPool* threads = nullptr)
      : session_(std::move(session)), attempt_(attempt), threads_(threads) {}
  // Runs `next` once the commit has ended: at once if it has, else on the
  // store's committer thread (so `next` must be quick and never wait for a
  // store). At most one `next`.
  void Then(std::function<void()> next) EXCLUDES(mutex_);

  // True iff the call is to run again once the commit has ended: the
  // commit found a conflict, or the call was handed on before it ran (no
  // session) because it would likely wait for the store's write lock.
  bool RunsAgain();

  // For RunCall and FinishHeldCall: the session, untouched until the end
  // (null for a call handed on before it ran); the attempt it ran (-1 for
  // none); End() when the commit has ended.
  std::unique_ptr<db::Session>& session() { return session_; }
  int attempt() const { return attempt_; }
  TaskPool* threads() const { return threads_; }
  void End() EXCLUDES(mutex_);
  bool Ended() EXCLUDES(mutex_);

 private:
  std::unique_ptr<db::Session> session_;
  const int attempt_;
  TaskPool* const threads_;
  Mutex mutex_;
  bool ended_ GUARDED_BY(mutex_) = false;
  std::function<void()> next_ GUARDED_BY(mutex_);
};

// At most this many extra runs of a call whose store asked for a retry.
inline constexpr int kMaxDatabaseRetries = 3;

// Calls the module for a tag (kTag, tag non-null) or an action (kAction).
// Its database changes are committed after it returned, only when it
// succeeded and env.transaction was not rolled back; otherwise (or when it
// throws) they are rolled back. When the store asks for it, the call's
// output, reports and redirect are discarded and it runs again on a fresh
// session, at most kMaxDatabaseRetries times; a failed commit fails the call.
// With may_hold the call does not wait for its changes to become durable:
// the outcome then comes with `held` set, to be completed by FinishHeldCall;
// a call that would likely wait for the store's write lock, or whose last
// run used a data source that locks rows, is not run then but handed on at
// once (held->RunsAgain()), for RerunHeldCall to run on a thread that may
// wait. `history` (may be null) is the call's CallHistory, which the run
// brings up to date. The call gets a session only once it uses the
// database.
CallOutcome RunCall(Module& module, CallKind kind, const std::string& name, const PageTag* tag,
                    const CallEnvironment& env, bool may_hold = false,
                    CallHistory* history = nullptr);

// Completes an outcome with `held` set, once its commit has ended (nothing
// to do for one without): a commit that failed fails the call; one that is
// to run again runs it on the calling thread, waiting for its commit then.
// The arguments are RunCall's.
void FinishHeldCall(CallOutcome* outcome, Module& module, CallKind kind, const std::string& name,
                    const PageTag* tag, const CallEnvironment& env, CallHistory* history);
// Runs the call of an outcome whose held commit RunsAgain(), on the calling
// thread (which may wait for the write lock), without waiting for its
// changes to become durable: the outcome then has `held` set again, to be
// completed by FinishHeldCall once that has ended.
void RerunHeldCall(CallOutcome* outcome, Module& module, CallKind kind, const std::string& name,
                   const PageTag* tag, const CallEnvironment& env, CallHistory* history);

// An answer held back until the changes of its request are durable.
struct HeldAnswer {
  std::shared_ptr<HeldCommit> commit;  // its Then() says when finish may run
  // Gives the answer, on a worker thread, with the page and the environment
  // of the call still alive.
  std::function<HttpResponse()> finish;
  // Once commit->RunsAgain(): runs the held call again (RerunHeldCall) and
  // returns the new attempt's commit, for finish once that has ended (null:
  // the attempt has ended already). Never on a worker or the committer: it
  // may wait for the write lock.
  std::function<std::shared_ptr<HeldCommit>()> rerun;
};

// Leaves in *held the answer of a call whose commit RunCall handed on
// (outcome.held set): held->rerun runs the call again, held->finish
// completes it and gives answer(completed outcome). The call's arguments
// (RunCall's) must stay alive as long as answer does: answer keeps what
// they belong to.
template <typename Answer>
void HoldAnswer(CallOutcome outcome, Module& module, CallKind kind, const std::string& name,
                const PageTag* tag, const CallEnvironment& env, CallHistory* history, Answer answer,
                HeldAnswer* held) {
  held->commit = outcome.held;
  auto call = std::make_shared<CallOutcome>(std::move(outcome));
  held->rerun = [call, &module, kind, &name, tag, &env, history] {
    RerunHeldCall(call.get(), module, kind, name, tag, env, history);
    return call->held;
  };
  held->finish = [call, &module, kind, &name, tag, &env, history, answer = std::move(answer)] {
    FinishHeldCall(call.get(), module, kind, name, tag, env, history);
    return answer(*call);
  };
}

// Hands held answers back to the workers once their commits have ended,
// running the calls that are to run again on threads of its own first.
class HeldDelivery {
 public:
  // workers: the HTTP server's worker threads, a few locked threads for
  // each.
  explicit HeldDelivery(int workers);

  // Once `commit` has ended, resumes the request with held->finish; a call
  // that is to run again first runs on commit->threads(), or else on the
  // locked threads (its next commit delivered the same way), so that no
  // worker waits for the write lock or a data source's rows.
  void Deliver(std::shared_ptr<HeldCommit> commit, std::shared_ptr<HeldAnswer> held,
               std::function<void(RequestHandler::Next)> resume);

  SourceThreads* source_threads() { return &source_threads_; }

 private:
  // Runs the held calls that run again (or would likely wait for the write
  // lock), off the workers and the committer.
  TaskPool locked_work_;
  // Declared last: destroyed first, while locked_work_ still takes reruns.
  SourceThreads source_threads_;
};

}  // namespace vokhost

#endif  // VOKHOST_SITE_COMMIT_POLICY_H_
