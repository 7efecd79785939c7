// Tag and action calls, the database retry loop, page assembly, and the
// answer of an action.
#include "site/page_renderer.h"

#include "http/response_head.h"
#include "modules/module_loader.h"
#include "util/host_log.h"
#include "util/html.h"

namespace vokhost {

namespace {

// What the store's verdict on a call's commit adds to its outcome.
void Settle(db::Session& session, std::vector<db::Report>* reports, VOKCode* result) {
  // What the session itself reported goes ahead of the general message added below.
  for (db::Report& report : session.TakeReports()) reports->push_back(std::move(report));
  if (session.ShouldRetry()) {
    reports->push_back(
        {"The database was too busy to complete this request.", "Please try again in a moment."});
    // A failure code the module gave is kept; only a success is turned into the busy code.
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
    // No session marks a call that has not run yet. With first_attempt 0 the attempt stored is -1,
    // so NextAttempt starts at 0. Ending it at once lets a callback given to Then run immediately.
    deferred.held = std::make_shared<HeldCommit>(nullptr, first_attempt - 1);
    deferred.held->End();
    return deferred;
  }
  // Each attempt gets a new session and a new CallContext, so output and reports of an attempt
  // that is run again are dropped with it.
  for (int attempt = first_attempt;; ++attempt) {
    // Without an engine the session is null, and all the commit and retry steps below are skipped.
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
      // A failed call is rolled back in any case. A call that succeeded in a rolled-back request
      // is rolled back only when there is no uncounted note; otherwise it goes on to have the note
      // written.
      if (!keep && (outcome.result != 0 || uncounted.empty())) {
        session->Rollback();
      } else if (may_hold) {
        // Kept changes, or the journal's note of a request not counted.
        auto held = std::make_shared<HeldCommit>(std::move(session), attempt);
        // The callback shares ownership of held, so the HeldCommit lives until the store reports
        // the end, even if the outcome has been dropped by then.
        auto end = [held] { held->End(); };
        if (keep) {
          held->session()->CommitThen(end);
        } else {
          held->session()->NotCountedThen(uncounted, end);
        }
        // Still pending: the outcome takes the module's answer along, and Settle is left to
        // FinishHeldCall, since the verdict is not known yet.
        if (!held->Ended()) {
          outcome.output = std::move(call.output);
          outcome.reports = std::move(call.reports);
          outcome.redirect = std::move(call.redirect);
          outcome.status = call.status;
          outcome.held = std::move(held);
          return outcome;
        }
        // The commit ended within the call above, so the session is taken back and judged like one
        // committed directly.
        session = std::move(held->session());
      } else if (keep) {
        session->Commit();
      } else {
        session->NotCounted(uncounted);
      }
      // Asked after a rollback as well, so a failed call can also run again. Attempts count from
      // 0; once attempt reaches kMaxDatabaseRetries, the call falls through to Settle, which
      // reports the database as busy.
      if (session->ShouldRetry() && attempt < kMaxDatabaseRetries) {
        if (may_hold && may_defer) {
          // Handed on too: the next attempt may wait for the write lock.
          outcome.held = std::make_shared<HeldCommit>(std::move(session), attempt);
          outcome.held->End();
          return outcome;
        }
        // Counts the reruns made in this loop. Those of a handed-on call are counted in
        // NextAttempt, so none is counted twice.
        if (env.stats) env.stats->database_retries.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      Settle(*session, &call.reports, &outcome.result);
    }
    outcome.output = std::move(call.output);
    outcome.reports = std::move(call.reports);
    outcome.redirect = std::move(call.redirect);
    outcome.status = call.status;
    return outcome;
  }
}

}  // namespace

// Runs next once the commit has ended: at once on this thread if it already has, otherwise from
// End. There is room for one callback, so a second one given before the end replaces the first.
void HeldCommit::Then(std::function<void()> next) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_) {
      next_ = std::move(next);
      return;
    }
  }
  // Called after the lock is released, so next may use this object again without a deadlock.
  next();
}

void HeldCommit::End() {
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    // Taken under the same lock that sets ended_. A concurrent Then either stores its callback in
    // time to be taken here or sees ended_ and runs it itself, so it is neither lost nor run
    // twice.
    next = std::move(next_);
  }
  if (next) next();
}

bool HeldCommit::Ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

bool HeldCommit::RunsAgain() {
  // True for a call handed on before it ran, which has no session, and for a busy one with
  // attempts left. FinishHeldCall relies on the first case: when this is false, there is a session
  // to settle.
  return session_ == nullptr || (session_->ShouldRetry() && attempt_ < kMaxDatabaseRetries);
}

CallOutcome RunCall(Module& module, CallKind kind, const std::string& name, const PageTag* tag,
                    const CallEnvironment& env, bool may_hold) {
  // Only this first run may be handed on instead of waiting. NextAttempt passes false for
  // may_defer, so its busy attempts loop in place.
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
  // Numbering goes on from the held attempt, so the retry limit covers the call as a whole: one
  // that was busy at attempt 2 continues with 3.
  return RunAttempts(module, kind, name, tag, env, held.attempt() + 1, may_hold, false);
}

}  // namespace

void FinishHeldCall(CallOutcome* outcome, Module& module, CallKind kind, const std::string& name,
                    const PageTag* tag, const CallEnvironment& env) {
  // Moved out first, because *outcome may be overwritten below while the held commit is still
  // needed.
  std::shared_ptr<HeldCommit> held = std::move(outcome->held);
  // Nothing is held when a rerun has already settled the call; its outcome stands as it is.
  if (held == nullptr) return;
  if (held->RunsAgain()) {
    *outcome = NextAttempt(*held, module, kind, name, tag, env, false);
    return;
  }
  // The module's answer is already in the outcome from RunAttempts; only the verdict on the commit
  // has to be added.
  Settle(*held->session(), &outcome->reports, &outcome->result);
}

void RerunHeldCall(CallOutcome* outcome, Module& module, CallKind kind, const std::string& name,
                   const PageTag* tag, const CallEnvironment& env) {
  // There must be a held commit here, as it is used unchecked. The new outcome may hold a commit
  // again, so the caller has to look at outcome->held afterwards.
  std::shared_ptr<HeldCommit> held = std::move(outcome->held);
  *outcome = NextAttempt(*held, module, kind, name, tag, env, true);
}

namespace {

// A page's answer as its segments are added, in order.
class PageBuilder {
 public:
  // Page and environment are kept by reference and must outlive the builder, including the time a
  // held answer waits to be finished.
  PageBuilder(const ScannedPage& page, const CallEnvironment& env, bool inline_errors)
      : page_(page), env_(env), inline_errors_(inline_errors) {}

  // Runs the segments from `from` on, then gives the answer. With `held`,
  // the last tag with a binding may hand its commit on: then the rest is
  // left to held->finish and nothing is returned. A builder with a held
  // answer must be owned by `self`, which the answer keeps.
  std::optional<HttpResponse> Run(size_t from, HeldAnswer* held,
                                  const std::shared_ptr<PageBuilder>& self) {
    const std::vector<PageSegment>& segments = page_.segments;
    for (size_t i = from; i < segments.size(); ++i) {
      const PageSegment& segment = segments[i];
      const Binding* binding = segment.is_tag ? env_.modules->FindTag(segment.tag.key) : nullptr;
      // Plain text and tags that no module is bound to go into the page as they were written.
      if (binding == nullptr) {
        body_ += segment.text;
        continue;
      }
      // Holding is limited to the last bound tag, so no later tag's module runs while this commit
      // is pending.
      bool may_hold = held != nullptr && LastBinding(i);
      CallOutcome outcome =
          RunCall(*binding->module, CallKind::kTag, binding->name, &segment.tag, env_, may_hold);
      if (outcome.held) {
        held->commit = outcome.held;
        // Shared by both callbacks below: rerun replaces the outcome in place, and finish then
        // works on the latest one.
        auto call = std::make_shared<CallOutcome>(std::move(outcome));
        held->rerun = [self, i, binding, call] {
          RerunHeldCall(call.get(), *binding->module, CallKind::kTag, binding->name,
                        &self->page_.segments[i].tag, self->env_);
          // Null when the rerun finished without holding a commit; finish can then be called
          // directly.
          return call->held;
        };
        held->finish = [self, i, binding, call] {
          const PageSegment& tag_segment = self->page_.segments[i];
          FinishHeldCall(call.get(), *binding->module, CallKind::kTag, binding->name,
                         &tag_segment.tag, self->env_);
          if (std::optional<HttpResponse> ended = self->Add(*binding, tag_segment, *call)) {
            return std::move(*ended);
          }
          // Run gives an answer whenever held is null, so the dereference is valid. After the last
          // bound tag, only text and unbound tags are left to add.
          return *self->Run(i + 1, nullptr, self);
        };
        return std::nullopt;
      }
      if (std::optional<HttpResponse> ended = Add(*binding, segment, outcome)) return ended;
    }
    HttpResponse response;
    response.status = status_;
    response.headers.emplace_back("Content-Type", HtmlContentType(env_.charset));
    response.body = std::move(body_);
    return response;
  }

 private:
  // True iff no segment after `i` is a tag with a binding.
  bool LastBinding(size_t i) const {
    for (size_t j = i + 1; j < page_.segments.size(); ++j) {
      const PageSegment& later = page_.segments[j];
      if (later.is_tag && env_.modules->FindTag(later.tag.key) != nullptr) return false;
    }
    return true;
  }

  // Adds a tag's outcome; returns the page's answer when the tag ends it
  // (a redirect, or a failure shown as the error page).
  std::optional<HttpResponse> Add(const Binding& binding, const PageSegment& segment,
                                  const CallOutcome& outcome) {
    // Counted when the outcome is added, so a tag counts as one run however many attempts it took.
    binding.counters->runs.fetch_add(1, std::memory_order_relaxed);
    if (outcome.result != 0) binding.counters->failures.fetch_add(1, std::memory_order_relaxed);
    std::vector<db::Report> reports;
    for (const db::Report& r : outcome.reports) {
      reports.push_back({FromModule(env_.charset, r.title), FromModule(env_.charset, r.advice)});
    }
    // Beside the module's own reports, what its result code means.
    if (outcome.result != 0) {
      // Reports are placed in the page as HTML, hence the entities around the name and the
      // escaping of both texts.
      reports.push_back(
          {"The &lt;" + HtmlEscape(binding.name) + "&gt; tag on this page could not be processed.",
           HtmlEscape(ResultSentence(outcome.result))});
    }
    page_reports_.insert(page_reports_.end(), reports.begin(), reports.end());
    if (outcome.result != 0) {
      if (env_.stats) env_.stats->failed_tags.fetch_add(1, std::memory_order_relaxed);
      if (env_.log) {
        std::optional<std::string> page =
            env_.request ? env_.request->Cgi("SCRIPT_NAME") : std::nullopt;
        env_.log->Write("vokhost", "tag " + binding.name + " on line " +
                                       std::to_string(segment.tag.line) +
                                       (page ? " of " + *page : std::string()) +
                                       " failed: " + ResultForLog(outcome.result));
      }
      // Without inline errors the first failing tag ends the page: the body built so far is
      // dropped, and the error page gets the reports of the earlier tags too. With them, the
      // report appears in the tag's place and the page goes on.
      if (!inline_errors_) {
        return ErrorPage(500, env_.charset, "This page could not be shown", page_reports_);
      }
    }
    if (outcome.redirect && outcome.result == 0) {
      HttpResponse response;
      // A status outside 300 to 399 becomes 302: a 301 is kept, while 0 or 200 is replaced.
      response.status = outcome.status >= 300 && outcome.status < 400 ? outcome.status : 302;
      response.headers.emplace_back("Location", FromModule(env_.charset, *outcome.redirect));
      response.headers.emplace_back("Cache-Control", "no-store");
      return response;
    }
    // The last tag that sets a status decides: a 404 from one tag is replaced by a later tag's
    // 200.
    if (outcome.status != 0) status_ = outcome.status;
    // Reports take the place of the tag's output, even when the call succeeded.
    if (!reports.empty()) {
      for (const db::Report& r : reports) {
        body_ +=
            "<div class=\"vok-report\"><strong>" + r.title + "</strong><br>" + r.advice + "</div>";
      }
    } else {
      body_ += FromModule(env_.charset, outcome.output);
    }
    return std::nullopt;
  }

  const ScannedPage& page_;
  const CallEnvironment& env_;
  const bool inline_errors_;
  std::string body_;
  std::vector<db::Report> page_reports_;  // site charset
  int status_ = 200;
};

}  // namespace

HttpResponse RenderPage(const ScannedPage& page, const CallEnvironment& env, bool inline_errors) {
  PageBuilder builder(page, env, inline_errors);
  // With held null no callback is made that could outlive this builder, so it can live on the
  // stack with no self, and Run returns an answer.
  return *builder.Run(0, nullptr, nullptr);
}

std::optional<HttpResponse> StartPage(const ScannedPage& page, const CallEnvironment& env,
                                      bool inline_errors, HeldAnswer* held) {
  // Shared ownership, because held->finish may run after this function has returned. It covers the
  // builder only; the caller must keep page and env alive until then.
  auto builder = std::make_shared<PageBuilder>(page, env, inline_errors);
  return builder->Run(0, held, builder);
}

HttpResponse ActionResponse(const CallOutcome& outcome, const CallEnvironment& env) {
  std::vector<db::Report> reports;
  for (const db::Report& r : outcome.reports) {
    reports.push_back({FromModule(env.charset, r.title), FromModule(env.charset, r.advice)});
  }
  if (outcome.result != 0) {
    // Added after the module's own reports, so those come first on the error page.
    reports.push_back(
        {"The request could not be processed.", HtmlEscape(ResultSentence(outcome.result))});
    if (env.log) {
      std::optional<std::string> page =
          env.request ? env.request->Cgi("SCRIPT_NAME") : std::nullopt;
      env.log->Write("vokhost",
                     "action " + page.value_or("") + " failed: " + ResultForLog(outcome.result));
    }
    return ErrorPage(500, env.charset, "This request could not be completed", reports);
  }
  HttpResponse response;
  if (outcome.redirect) {
    // The same rule as for a tag's redirect; any output of the action is ignored.
    response.status = outcome.status >= 300 && outcome.status < 400 ? outcome.status : 302;
    response.headers.emplace_back("Location", FromModule(env.charset, *outcome.redirect));
    return response;
  }
  std::string text = FromModule(env.charset, outcome.output);
  // Output that starts with "HTTP/" is taken as a complete response with its own head. Anything
  // else, including empty or shorter text, becomes the body of an HTML page.
  if (text.compare(0, 5, "HTTP/") != 0) {
    response.status = outcome.status != 0 ? outcome.status : 200;
    response.headers.emplace_back("Content-Type", HtmlContentType(env.charset));
    response.body = std::move(text);
    return response;
  }
  ResponseHead head;
  // A head that cannot be parsed gives an error page rather than being shown as page text.
  if (!ParseResponseHead(text, &head)) {
    return ErrorPage(500, env.charset, "This request could not be completed",
                     {{"The module's answer could not be read.",
                       "Please contact the webmaster to report this problem."}});
  }
  // Status and headers come from the module's head alone; outcome.status and the default content
  // type are not used here.
  response.status = head.status;
  response.headers = std::move(head.headers);
  response.body = std::string(head.body);
  return response;
}

}  // namespace vokhost
