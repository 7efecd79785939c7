// Runs module calls for a request (with the database retry rule) and turns
// a scanned page or an action's answer into the HTTP response.
#ifndef VOKHOST_SITE_PAGE_RENDERER_H_
#define VOKHOST_SITE_PAGE_RENDERER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/engine.h"
#include "http/http_types.h"
#include "http/message_page.h"
#include "modules/result_codes.h"
#include "modules/services.h"
#include "pages/page_scanner.h"
#include "util/charset.h"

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
};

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
  // Whether the request keeps the changes of its calls that succeed.
  db::TransactionScope transaction;
};

class HeldCommit;

// The result of one tag or action call, after any database retries.
struct CallOutcome {
  VOKCode result = 0;               // the module's result, or a host code when the store failed
  std::string output;               // as the module wrote it (ISO-8859-1)
  std::vector<db::Report> reports;  // module charset
  std::optional<std::string> redirect;
  int status = 0;
  // Set when the call's commit was handed on and has not ended yet (RunCall
  // with may_hold): once held->Then() says it has, FinishHeldCall completes
  // the outcome.
  std::shared_ptr<HeldCommit> held;
};

// A call's commit whose changes are in the store's open transaction but not
// yet durable (or whose commit may still fail or find a conflict).
class HeldCommit {
 public:
  HeldCommit(std::unique_ptr<db::Session> session, int attempt)
      : session_(std::move(session)), attempt_(attempt) {}
  // Runs `next` once the commit has ended: at once if it has, else on the
  // store's committer thread (so `next` must be quick and never wait for a
  // store). At most one `next`.
  void Then(std::function<void()> next);

  // True iff the call is to run again once the commit has ended: the
  // commit found a conflict, or the call was handed on before it ran (no
  // session) because it would likely wait for the store's write lock.
  bool RunsAgain();

  // For RunCall and FinishHeldCall: the session, untouched until the end
  // (null for a call handed on before it ran); the attempt it ran (-1 for
  // none); End() when the commit has ended.
  std::unique_ptr<db::Session>& session() { return session_; }
  int attempt() const { return attempt_; }
  void End();
  bool Ended();

 private:
  std::unique_ptr<db::Session> session_;
  const int attempt_;
  std::mutex mutex_;
  bool ended_ = false;          // under mutex_
  std::function<void()> next_;  // under mutex_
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
// a call that would likely wait for the store's write lock is not run then
// but handed on at once (held->RunsAgain()), for RerunHeldCall to run on a
// thread that may wait.
CallOutcome RunCall(Module& module, CallKind kind, const std::string& name, const PageTag* tag,
                    const CallEnvironment& env, bool may_hold = false);

// Completes an outcome with `held` set, once its commit has ended (nothing
// to do for one without): a commit that failed fails the call; one that is
// to run again runs it on the calling thread, waiting for its commit then.
// The arguments are RunCall's.
void FinishHeldCall(CallOutcome* outcome, Module& module, CallKind kind, const std::string& name,
                    const PageTag* tag, const CallEnvironment& env);
// Runs the call of an outcome whose held commit RunsAgain(), on the calling
// thread (which may wait for the write lock), without waiting for its
// changes to become durable: the outcome then has `held` set again, to be
// completed by FinishHeldCall once that has ended.
void RerunHeldCall(CallOutcome* outcome, Module& module, CallKind kind, const std::string& name,
                   const PageTag* tag, const CallEnvironment& env);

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

// Runs the page's tags in order and builds the answer: the page, a redirect
// when a tag asked for one, or the error page when a tag failed.
HttpResponse RenderPage(const ScannedPage& page, const CallEnvironment& env, bool inline_errors);
// Like RenderPage, except that the page's last tag with a binding may hand
// its commit on: when it did, the answer is left in *held and nothing is
// returned. Nothing of the page is sent before then, so a commit that fails
// still turns it into the error page.
std::optional<HttpResponse> StartPage(const ScannedPage& page, const CallEnvironment& env,
                                      bool inline_errors, HeldAnswer* held);

// Builds the answer of an action from the module's page text.
HttpResponse ActionResponse(const CallOutcome& outcome, const CallEnvironment& env);

}  // namespace vokhost

#endif  // VOKHOST_SITE_PAGE_RENDERER_H_
