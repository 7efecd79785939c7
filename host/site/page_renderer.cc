// Tag and action calls, the database retry loop, page assembly, and the
// parsing of an action's HTTP head.
#include "site/page_renderer.h"

#include <cctype>

#include "modules/module_loader.h"
#include "util/ascii.h"
#include "util/host_log.h"
#include "util/html.h"

namespace vokhost {

namespace {

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsHopByHop(const std::string& lower_name) {
  static const char* const kNames[] = {
      "connection", "keep-alive",    "proxy-authenticate", "proxy-authorization",
      "te",         "trailer",       "trailers",           "transfer-encoding",
      "upgrade",    "content-length"};
  for (const char* name : kNames) {
    if (lower_name == name) return true;
  }
  return false;
}

}  // namespace

CallOutcome RunCall(Module& module, CallKind kind, const std::string& name, const PageTag* tag,
                    const CallEnvironment& env) {
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<db::Session> session =
        env.engine ? env.engine->NewSession(env.journal) : nullptr;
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
      session->EndRequest();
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
  size_t head_end = text.find("\r\n\r\n");
  size_t body_start = head_end == std::string::npos ? std::string::npos : head_end + 4;
  if (head_end == std::string::npos) {
    head_end = text.find("\n\n");
    body_start = head_end == std::string::npos ? text.size() : head_end + 2;
    if (head_end == std::string::npos) head_end = text.size();
  }
  std::string_view head(text.data(), head_end);
  // Status line: HTTP/x.y NNN [reason]
  size_t eol = head.find('\n');
  std::string_view status_line = head.substr(0, eol);
  if (!status_line.empty() && status_line.back() == '\r') status_line.remove_suffix(1);
  size_t space = status_line.find(' ');
  int status = 0;
  if (space != std::string_view::npos && status_line.size() >= space + 4) {
    for (size_t i = space + 1; i < space + 4; ++i) {
      char c = status_line[i];
      if (c < '0' || c > '9') {
        status = 0;
        break;
      }
      status = status * 10 + (c - '0');
    }
  }
  if (status < 200 || status > 599) {
    return ErrorPage(500, env.charset, "This request could not be completed",
                     {{"The module's answer could not be read.",
                       "Please contact the webmaster to report this problem."}});
  }
  response.status = status;
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 1);
  std::vector<std::string> connection_named;
  std::vector<std::pair<std::string, std::string>> headers;
  while (!rest.empty()) {
    size_t next = rest.find('\n');
    std::string_view line = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // A folded line, a stray CR or a malformed name would let the value reach
    // the client as more than one header line.
    if (line.front() == ' ' || line.front() == '\t') continue;
    if (line.find('\r') != std::string_view::npos) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string name(line.substr(0, colon));
    bool valid = true;
    for (char c : name) valid = valid && IsTokenChar(c);
    if (!valid) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.find('\0') != std::string_view::npos) continue;
    std::string lower = LowerAscii(name);
    if (lower == "connection") {
      std::string list = LowerAscii(value);
      size_t start = 0;
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (!item.empty()) connection_named.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    if (IsHopByHop(lower)) continue;
    headers.emplace_back(std::move(name), std::string(value));
  }
  for (auto& [name, value] : headers) {
    std::string lower = LowerAscii(name);
    bool named = false;
    for (const std::string& c : connection_named) named = named || c == lower;
    if (!named) response.headers.emplace_back(std::move(name), std::move(value));
  }
  response.body = body_start < text.size() ? text.substr(body_start) : std::string();
  return response;
}

}  // namespace vokhost
