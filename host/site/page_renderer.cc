// Tag and action calls, the database retry loop, page assembly, and the
// answer of an action.
#include "site/page_renderer.h"

#include "http/response_head.h"
#include "modules/module_loader.h"
#include "util/host_log.h"
#include "util/html.h"

namespace vokhost {

CallOutcome RunCall(Module& module, CallKind kind, const std::string& name, const PageTag* tag,
                    const CallEnvironment& env) {
  // The store learns per kind of call whether its first attempts tend to
  // run again: a tag of one page, or an action.
  std::string store_kind = name;
  if (tag != nullptr) store_kind += ' ' + env.journal.path + ':' + std::to_string(tag->line);
  for (int attempt = 0;; ++attempt) {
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
      if (outcome.result == 0 && !env.transaction.rolled_back()) {
        session->Commit();
      } else if (outcome.result == 0 && !env.transaction.uncounted().empty()) {
        session->NotCounted(env.transaction.uncounted());
      } else {
        session->Rollback();
      }
      if (session->ShouldRetry() && attempt < kMaxDatabaseRetries) {
        if (env.stats) env.stats->database_retries.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      for (db::Report& report : session->TakeReports()) call.reports.push_back(std::move(report));
      if (session->ShouldRetry()) {
        call.reports.push_back({"The database was too busy to complete this request.",
                                "Please try again in a moment."});
        if (outcome.result == 0) outcome.result = kVOKHostBusy;
      } else if (session->CommitFailed()) {
        call.reports.push_back({"The changes made by this page could not be saved.",
                                "Please try again; if the problem persists, contact the "
                                "webmaster."});
        if (outcome.result == 0) outcome.result = kVOKHostStorageError;
      }
    }
    outcome.output = std::move(call.output);
    outcome.reports = std::move(call.reports);
    outcome.redirect = std::move(call.redirect);
    outcome.status = call.status;
    return outcome;
  }
}

HttpResponse RenderPage(const ScannedPage& page, const CallEnvironment& env, bool inline_errors) {
  std::string body;
  std::vector<db::Report> page_reports;  // site charset
  int status = 200;
  bool failed = false;
  auto convert = [&](const db::Report& r) {
    return db::Report{FromModule(env.charset, r.title), FromModule(env.charset, r.advice)};
  };
  for (const PageSegment& segment : page.segments) {
    if (!segment.is_tag) {
      body += segment.text;
      continue;
    }
    const Binding* binding = env.modules->FindTag(segment.tag.key);
    if (binding == nullptr) {
      body += segment.text;
      continue;
    }
    CallOutcome outcome =
        RunCall(*binding->module, CallKind::kTag, binding->name, &segment.tag, env);
    binding->counters->runs.fetch_add(1, std::memory_order_relaxed);
    if (outcome.result != 0) binding->counters->failures.fetch_add(1, std::memory_order_relaxed);
    std::vector<db::Report> reports;
    for (const db::Report& r : outcome.reports) reports.push_back(convert(r));
    // Beside the module's own reports, what its result code means.
    if (outcome.result != 0) {
      reports.push_back(
          {"The &lt;" + HtmlEscape(binding->name) + "&gt; tag on this page could not be processed.",
           HtmlEscape(ResultSentence(outcome.result))});
    }
    page_reports.insert(page_reports.end(), reports.begin(), reports.end());
    if (outcome.result != 0) {
      if (env.stats) env.stats->failed_tags.fetch_add(1, std::memory_order_relaxed);
      if (env.log) {
        std::optional<std::string> page =
            env.request ? env.request->Cgi("SCRIPT_NAME") : std::nullopt;
        env.log->Write("vokhost", "tag " + binding->name + " on line " +
                                      std::to_string(segment.tag.line) +
                                      (page ? " of " + *page : std::string()) +
                                      " failed: " + ResultForLog(outcome.result));
      }
      if (!inline_errors) {
        failed = true;
        break;
      }
    }
    if (outcome.redirect && outcome.result == 0) {
      HttpResponse response;
      response.status = outcome.status >= 300 && outcome.status < 400 ? outcome.status : 302;
      response.headers.emplace_back("Location", FromModule(env.charset, *outcome.redirect));
      response.headers.emplace_back("Cache-Control", "no-store");
      return response;
    }
    if (outcome.status != 0) status = outcome.status;
    if (!reports.empty()) {
      for (const db::Report& r : reports) {
        body +=
            "<div class=\"vok-report\"><strong>" + r.title + "</strong><br>" + r.advice + "</div>";
      }
    } else {
      body += FromModule(env.charset, outcome.output);
    }
  }
  if (failed) {
    return ErrorPage(500, env.charset, "This page could not be shown", page_reports);
  }
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", HtmlContentType(env.charset));
  response.body = std::move(body);
  return response;
}

HttpResponse ActionResponse(const CallOutcome& outcome, const CallEnvironment& env) {
  std::vector<db::Report> reports;
  for (const db::Report& r : outcome.reports) {
    reports.push_back({FromModule(env.charset, r.title), FromModule(env.charset, r.advice)});
  }
  if (outcome.result != 0) {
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
