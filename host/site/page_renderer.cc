// Page assembly from the outcomes of a page's tag calls, and the answer of
// an action.
#include "site/page_renderer.h"

#include "http/response_head.h"
#include "modules/module_loader.h"
#include "site/failure_page.h"
#include "util/host_log.h"
#include "util/html.h"

namespace vokhost {

namespace {

// True iff the request posted a form, which the browser can go back to.
bool PostedForm(const CallEnvironment& env) {
  return env.request != nullptr && env.request->Cgi("REQUEST_METHOD") == "POST";
}

// The Retry-After of the answer to a request whose data source cannot be
// reached.
constexpr int kUnavailableRetrySeconds = 5;

// The answer to a request whose data source cannot be reached: the host log
// has the outage's own line, so the request writes none.
HttpResponse Unavailable(const CallEnvironment& env, const std::string& heading) {
  HttpResponse response =
      FailurePage(503, env.charset, heading,
                  {{"The database cannot be reached at the moment.", "Please try again shortly."}},
                  PostedForm(env));
  response.headers.emplace_back("Retry-After", std::to_string(kUnavailableRetrySeconds));
  return response;
}

// A page's answer as its segments are added, in order.
class PageBuilder {
 public:
  PageBuilder(const ScannedPage& page, const CallEnvironment& env, bool inline_errors,
              CallHistory* histories)
      : page_(page), env_(env), inline_errors_(inline_errors), histories_(histories) {}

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
      if (binding == nullptr) {
        body_ += segment.text;
        continue;
      }
      bool may_hold = held != nullptr && LastBinding(i);
      CallHistory* history = histories_ ? &histories_[i] : nullptr;
      CallOutcome outcome = RunCall(*binding->module, CallKind::kTag, binding->name, &segment.tag,
                                    env_, may_hold, history);
      if (outcome.held) {
        auto answer = [self, i, binding](const CallOutcome& completed) {
          const PageSegment& tag_segment = self->page_.segments[i];
          if (std::optional<HttpResponse> ended = self->Add(*binding, tag_segment, completed)) {
            return std::move(*ended);
          }
          return *self->Run(i + 1, nullptr, self);
        };
        HoldAnswer(std::move(outcome), *binding->module, CallKind::kTag, binding->name,
                   &segment.tag, env_, history, std::move(answer), held);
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
    binding.counters->runs.fetch_add(1, std::memory_order_relaxed);
    if (outcome.result != 0) binding.counters->failures.fetch_add(1, std::memory_order_relaxed);
    std::vector<db::Report> reports;
    for (const db::Report& report : outcome.reports) {
      reports.push_back(
          {FromModule(env_.charset, report.title), FromModule(env_.charset, report.advice)});
    }
    // Beside the module's own reports, what its result code means.
    if (outcome.result != 0) {
      reports.push_back(
          {"The &lt;" + HtmlEscape(binding.name) + "&gt; tag on this page could not be processed.",
           HtmlEscape(ResultSentence(outcome.result))});
    }
    page_reports_.insert(page_reports_.end(), reports.begin(), reports.end());
    if (outcome.result != 0) {
      if (env_.stats) env_.stats->failed_tags.fetch_add(1, std::memory_order_relaxed);
      if (outcome.unreachable && !inline_errors_) {
        return Unavailable(env_, "This page could not be shown");
      }
      if (env_.log && !outcome.unreachable) {
        std::optional<std::string> page =
            env_.request ? env_.request->Cgi("SCRIPT_NAME") : std::nullopt;
        env_.log->Write("vokhost", "tag " + binding.name + " on line " +
                                       std::to_string(segment.tag.line) +
                                       (page ? " of " + *page : std::string()) +
                                       " failed: " + ResultForLog(outcome.result));
      }
      if (!inline_errors_) {
        return FailurePage(FailureStatus(outcome.result, outcome.reports, PostedForm(env_)),
                           env_.charset, "This page could not be shown", page_reports_,
                           PostedForm(env_));
      }
    }
    if (outcome.redirect && outcome.result == 0) {
      HttpResponse response;
      response.status = outcome.status >= 300 && outcome.status < 400 ? outcome.status : 302;
      response.headers.emplace_back("Location", FromModule(env_.charset, *outcome.redirect));
      response.headers.emplace_back("Cache-Control", "no-store");
      return response;
    }
    if (outcome.status != 0) status_ = outcome.status;
    if (!reports.empty()) {
      for (const db::Report& report : reports) {
        body_ += "<div class=\"vok-report\"><strong>" + report.title + "</strong><br>" +
                 report.advice + "</div>";
      }
    } else {
      body_ += FromModule(env_.charset, outcome.output);
    }
    return std::nullopt;
  }

  const ScannedPage& page_;
  const CallEnvironment& env_;
  const bool inline_errors_;
  CallHistory* const histories_;
  std::string body_;
  std::vector<db::Report> page_reports_;  // site charset
  int status_ = 200;
};

}  // namespace

HttpResponse RenderPage(const ScannedPage& page, const CallEnvironment& env, bool inline_errors,
                        CallHistory* histories) {
  PageBuilder builder(page, env, inline_errors, histories);
  return *builder.Run(0, nullptr, nullptr);
}

std::optional<HttpResponse> StartPage(const ScannedPage& page, const CallEnvironment& env,
                                      bool inline_errors, HeldAnswer* held,
                                      CallHistory* histories) {
  auto builder = std::make_shared<PageBuilder>(page, env, inline_errors, histories);
  return builder->Run(0, held, builder);
}

HttpResponse ActionResponse(const CallOutcome& outcome, const CallEnvironment& env) {
  std::vector<db::Report> reports;
  for (const db::Report& report : outcome.reports) {
    reports.push_back(
        {FromModule(env.charset, report.title), FromModule(env.charset, report.advice)});
  }
  if (outcome.result != 0) {
    if (outcome.unreachable) return Unavailable(env, "This request could not be completed");
    reports.push_back(
        {"The request could not be processed.", HtmlEscape(ResultSentence(outcome.result))});
    if (env.log) {
      std::optional<std::string> page =
          env.request ? env.request->Cgi("SCRIPT_NAME") : std::nullopt;
      env.log->Write("vokhost",
                     "action " + page.value_or("") + " failed: " + ResultForLog(outcome.result));
    }
    return FailurePage(FailureStatus(outcome.result, outcome.reports, PostedForm(env)), env.charset,
                       "This request could not be completed", reports, PostedForm(env));
  }
  HttpResponse response;
  if (outcome.redirect) {
    response.status = outcome.status >= 300 && outcome.status < 400 ? outcome.status : 302;
    response.headers.emplace_back("Location", FromModule(env.charset, *outcome.redirect));
    return response;
  }
  std::string text = FromModule(env.charset, outcome.output);
  if (text.compare(0, 5, "HTTP/") != 0) {
    response.status = outcome.status != 0 ? outcome.status : 200;
    response.headers.emplace_back("Content-Type", HtmlContentType(env.charset));
    response.body = std::move(text);
    return response;
  }
  ResponseHead head;
  if (!ParseResponseHead(text, &head)) {
    return ErrorPage(500, env.charset, "This request could not be completed",
                     {{"The module's answer could not be read.",
                       "Please contact the webmaster to report this problem."}});
  }
  response.status = head.status;
  response.headers = std::move(head.headers);
  response.body = std::string(head.body);
  return response;
}

}  // namespace vokhost
