// The host's own pages under /_vokhost/: the status page and the per-region
// preferences pages that embed each module's preferences form.
#include <algorithm>

#include "db/store_stats.h"
#include "modules/allocator.h"
#include "modules/module_loader.h"
#include "modules/request_view.h"
#include "site/admin_frame.h"
#include "site/site.h"
#include "util/host_log.h"
#include "util/html.h"
#include "util/url.h"
#include "util/version.h"

namespace vokhost {

// Builds the host's own pages and the frame they share. AdminPage chooses a page by path; the
// status page lists modules, regions and counters, and the preferences page runs the modules to
// get their forms and passes a posted form back to the one it names. The health and metrics pages
// answer in plain text and do without the frame. The frame escapes its title but inserts the
// content as HTML, so whoever builds content must escape the values in it. Counters are read one
// after another, so the figures on a page need not belong to the same moment.
HttpResponse HtmlPage(Charset charset, const std::string& title, const std::string& content) {
  HttpResponse response;
  response.headers.emplace_back("Content-Type", HtmlContentType(charset));
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body = "<!DOCTYPE html>\n<html><head><meta charset=\"" +
                  std::string(CharsetName(charset)) + "\"><title>" + HtmlEscape(title) +
                  "</title>\n<style>body{font-family:sans-serif;max-width:60em;margin:2em auto}"
                  "table.vh{border-collapse:collapse}table.vh td,table.vh th{border:1px solid "
                  "#aaa;padding:.2em .6em;text-align:left}</style></head>\n<body>\n<h1>" +
                  HtmlEscape(title) + "</h1>\n" + content + "</body></html>\n";
  return response;
}

// Compares whole paths, apart from the files pages, and answers 404 for what is left. The
// preferences and files pages get the body arguments too, because they accept more than reading.
HttpResponse Site::AdminPage(const HttpRequest& request, const std::string& path,
                             const std::string& query, const Arguments& body_args) {
  if (path == "/_vokhost" || path == "/_vokhost/") {
    // Only POST is turned away; any other method that gets this far is answered like a GET.
    if (request.method == "POST") return MessagePage(405, "Method not allowed", "Use GET.");
    return StatusPage();
  }
  if (path == "/_vokhost/preferences") return PreferencesPage(request, query, body_args);
  if (path == "/_vokhost/journal" || path == "/_vokhost/ads") {
    if (request.method == "POST") return MessagePage(405, "Method not allowed", "Use GET.");
    Arguments args;
    ParseUrlEncoded(query, &args);
    return path == "/_vokhost/ads" ? AdsPage(args) : JournalPage(args);
  }
  if (path == kMetricsPath) return MetricsPage(request);
  // The prefix is tested with its slash, so a path such as /_vokhost/filesystem falls through to
  // the 404.
  if (path == "/_vokhost/files" || path.starts_with("/_vokhost/files/")) {
    return FilesPage(request, path, query, body_args);
  }
  return MessagePage(404, "Not found", "There is no such page on this site.");
}

// Gathers the page in one string. Paths, names and versions pass through HtmlEscape on the way,
// since they come from the configuration and the modules and may contain markup characters.
HttpResponse Site::StatusPage() {
  std::string c;
  c += "<p>vokhost " + std::string(kVokhostVersion) + ", serving " + HtmlEscape(root_.string()) +
       "</p>\n<p><a href=\"/_vokhost/files/\">Files</a> (export and import files: download, "
       "upload, delete)</p>\n<h2>Modules</h2>\n";
  for (const auto& m : modules_->modules()) {
    c += "<h3>" + HtmlEscape(m->label()) + "</h3>\n<table class=\"vh\">\n";
    c += "<tr><th>File</th><td>" + HtmlEscape(m->path.string()) + "</td></tr>\n";
    c += "<tr><th>Version</th><td>" + HtmlEscape(m->version) + "</td></tr>\n";
    c += "<tr><th>Vendor</th><td>" + HtmlEscape(m->vendor) + "</td></tr>\n";
    c += "<tr><th>Version tracker</th><td>" + HtmlEscape(m->version_tracker) + "</td></tr>\n";
    c += "<tr><th>Tags</th><td>";
    for (const RegisteredTag& t : m->tags) {
      c += HtmlEscape(t.name) + " (option " + std::to_string(t.option) + ")<br>";
    }
    c += "</td></tr>\n<tr><th>Actions</th><td>";
    for (const std::string& a : m->actions) c += HtmlEscape(a) + ".vokmodule<br>";
    c += "</td></tr>\n<tr><th>Calls</th><td>" + std::to_string(m->calls.load()) + "</td></tr>\n";
    // The row appears only for a module that had a registration refused, so its mere presence is a
    // sign to look closer.
    if (!m->refusals.empty()) {
      c += "<tr><th>Refused registrations</th><td>";
      for (const std::string& r : m->refusals) c += HtmlEscape(r) + "<br>";
      c += "</td></tr>\n";
    }
    c += "</table>\n";
  }
  c += "<h2>Regions</h2>\n<ul>\n";
  // "/" comes first and is listed even when the configuration does not name it. The search below
  // also drops repeats: "/shop/", "/", "/shop/" gives "/" and "/shop/".
  std::vector<std::string> regions = {"/"};
  for (const std::string& r : config_.regions) {
    if (std::find(regions.begin(), regions.end(), r) == regions.end()) regions.push_back(r);
  }
  for (const std::string& r : regions) {
    // The region is encoded for the URL first and then escaped for the attribute, the reverse of
    // the order in which a browser undoes the two.
    c += "<li><a href=\"/_vokhost/preferences?region=" + HtmlEscape(UrlEncode(r, "/")) + "\">" +
         HtmlEscape(r) + "</a></li>\n";
  }
  c += "</ul>\n<h2>Journal</h2>\n<p><a href=\"/_vokhost/journal\">Change journal</a> &middot; <a "
       "href=\"/_vokhost/ads\">Ad statistics</a></p>\n<form method=\"get\" "
       "action=\"/_vokhost/journal\"><label>Balance history of the credit-bank user <input "
       "name=\"user\"></label> <input type=\"submit\" value=\"Show\"></form>\n";
  // One call supplies both blocks and bytes, so neither is fetched separately while the page is
  // built.
  AllocatorStats memory = CurrentAllocatorStats();
  c += "<h2>Counters</h2>\n<table class=\"vh\">\n";
  c += "<tr><th>Requests</th><td id=\"requests\">" + std::to_string(stats_.requests.load()) +
       "</td></tr>\n";
  c += "<tr><th>Server errors</th><td id=\"errors\">" +
       std::to_string(stats_.server_errors.load()) + "</td></tr>\n";
  c += "<tr><th>Failed tags</th><td>" + std::to_string(stats_.failed_tags.load()) + "</td></tr>\n";
  c += "<tr><th>Database retries</th><td>" + std::to_string(stats_.database_retries.load()) +
       "</td></tr>\n";
  // There is no total kept among the site's counters here; it is summed from the modules' own
  // counts.
  uint64_t calls = 0;
  for (const auto& m : modules_->modules()) calls += m->calls.load();
  c += "<tr><th>Module calls</th><td id=\"module-calls\">" + std::to_string(calls) + "</td></tr>\n";
  c += "<tr><th>Memory blocks outstanding</th><td id=\"blocks\">" + std::to_string(memory.blocks) +
       "</td></tr>\n";
  c += "<tr><th>Memory bytes outstanding</th><td id=\"bytes\">" + std::to_string(memory.bytes) +
       "</td></tr>\n</table>\n";
  // This page is UTF-8 whatever the site's charset is, unlike the preferences page, which embeds
  // text in the site charset.
  return HtmlPage(Charset::kUtf8, "vokhost status", c);
}

// Fills the context for both showing and saving preferences. The tag, module set and database
// session stay null, so a module has no session during these requests. The view is kept by pointer
// and must live until the call is over.
CallContext Site::PreferencesCall(Module* module, const RequestView* view,
                                  const std::string& region) {
  CallContext call;
  call.kind = CallKind::kPreferences;
  call.module = module;
  call.request = view;
  call.region = region;
  call.charset = config_.charset;
  call.files_folder = files_folder_;
  call.preferences = &preferences_;
  call.log = log_;
  return call;
}

// A GET shows one form per module for a region; a POST saves the form of a single module and
// redirects back. Both first settle the region, so an unknown one is refused before any module
// runs.
HttpResponse Site::PreferencesPage(const HttpRequest& request, const std::string& query,
                                   const Arguments& body_args) {
  Arguments query_args;
  ParseUrlEncoded(query, &query_args);
  bool posting = request.method == "POST";
  // On a POST the region and module are taken from the body alone, and a region in the query
  // string is ignored.
  const Arguments& args = posting ? body_args : query_args;
  // The host's fields share a form with the module's own, so the prefixed name is tried first and
  // cannot be confused with a module field called "region". The short name serves the links.
  const std::string* region_arg = FindArgument(args, "vokhost_region", 0);
  if (region_arg == nullptr) region_arg = FindArgument(args, "region", 0);
  std::string region = region_arg ? *region_arg : "/";
  // Only "/" and the configured regions are accepted, spelled exactly so; otherwise preferences
  // could be stored under a region no page belongs to.
  if (region != "/" &&
      std::find(config_.regions.begin(), config_.regions.end(), region) == config_.regions.end()) {
    return MessagePage(404, "Not found", "There is no region " + region + " on this site.");
  }
  const auto& modules = modules_->modules();
  if (posting) {
    const std::string* index_arg = FindArgument(args, "vokhost_module", 0);
    // Starts out of range, so an index that is missing, empty or not a number ends in the same 400
    // as one that is too large.
    size_t index = modules.size();
    // At most three digits are let through, which keeps stoul from throwing: the largest value it
    // can see is 999.
    if (index_arg != nullptr && !index_arg->empty() && index_arg->size() < 4 &&
        std::all_of(index_arg->begin(), index_arg->end(), ::isdigit)) {
      index = std::stoul(*index_arg);
    }
    if (index >= modules.size()) {
      return MessagePage(400, "Bad request", "The form names no loaded module.");
    }
    // The module reads the submitted fields through this view, with the host's two hidden fields
    // among them.
    HttpRequestView view(request, "/_vokhost/preferences", query, body_args, std::nullopt,
                         root_.string());
    CallContext call = PreferencesCall(modules[index].get(), &view, region);
    VOKCode result = InvokeModule(*modules[index], &call, kVOKRequestSavePreferences);
    // A nonzero result means the module itself reports a failure. The log gets the code in its log
    // form, the visitor a sentence.
    if (result != 0) {
      if (log_) {
        log_->Write("vokhost", "saving the preferences of " + modules[index]->label() +
                                   " failed: " + ResultForLog(result));
      }
      return MessagePage(500, "Preferences not saved", std::string(ResultSentence(result)));
    }
    // A module may return 0 even though the store refused one of its writes, so the flag is
    // checked as well. Without this the visitor would be told "Saved." about values that are not
    // there.
    if (call.preference_write_failed) {
      if (log_) {
        log_->Write("vokhost", "saving the preferences of " + modules[index]->label() +
                                   " for region " + region + " failed: the store refused a write");
      }
      return MessagePage(500, "Preferences not saved",
                         "The preferences could not be stored, so they were not saved. "
                         "The host log says why.");
    }
    HttpResponse response;
    // A 303 makes the browser fetch the page with GET, so reloading it does not submit the form
    // again. The saved=1 in the address brings up the notice.
    response.status = 303;
    response.headers.emplace_back(
        "Location", "/_vokhost/preferences?region=" + UrlEncode(region, "/") + "&saved=1");
    return response;
  }
  std::string c = "<p>Region <strong>" + HtmlEscape(region) +
                  "</strong> (pages whose path starts with it). <a href=\"/_vokhost/\">Back to "
                  "the status page</a></p>\n";
  // Only the presence of the argument counts, not its value.
  if (FindArgument(query_args, "saved", 0)) c += "<p><strong>Saved.</strong></p>\n";
  for (size_t i = 0; i < modules.size(); ++i) {
    HttpRequestView view(request, "/_vokhost/preferences", query, {}, std::nullopt, root_.string());
    // Each module gets a fresh context, so the output of one form cannot run into the next.
    CallContext call = PreferencesCall(modules[i].get(), &view, region);
    VOKCode result = InvokeModule(*modules[i], &call, kVOKRequestGetPreferences);
    c += "<h2>" + HtmlEscape(modules[i]->label()) + "</h2>\n";
    // A module that fails here costs only its own form; the page explains it and goes on with the
    // others.
    if (result != 0) {
      c += "<p>This module offers no preferences. " + HtmlEscape(ResultSentence(result)) + "</p>\n";
      continue;
    }
    // Each module has a form of its own, and the hidden position i is how the save finds the
    // module again. That holds only while the module list keeps its order between showing and
    // saving.
    c += "<form method=\"post\" action=\"/_vokhost/preferences\">\n"
         "<input type=\"hidden\" name=\"vokhost_region\" value=\"" +
         HtmlEscape(region) + "\">\n<input type=\"hidden\" name=\"vokhost_module\" value=\"" +
         std::to_string(i) + "\">\n" + FromModule(config_.charset, call.output) +
         "\n<p><input type=\"submit\" value=\"Save\"></p>\n</form>\n";
  }
  return HtmlPage(config_.charset, "Preferences", c);
}

// Answers 200 or 503, so a monitor need not read the body; the body adds the reason.
HttpResponse Site::HealthPage(const HttpRequest& request) {
  HttpResponse response;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.headers.emplace_back("Cache-Control", "no-store");
  if (request.method == "POST") {
    response.status = 405;
    // A 405 answer has to name the allowed methods in an Allow header.
    response.headers.emplace_back("Allow", "GET, HEAD");
    response.body = "use GET\n";
    return response;
  }
  std::string error;
  // Without an engine there are no stores to check, and the answer is "ok".
  if (engine_ != nullptr && !engine_->CheckStores(&error)) {
    response.status = 503;
    response.body = "unavailable: " + error + "\n";
    return response;
  }
  response.body = "ok\n";
  return response;
}

namespace {

// One metric in the Prometheus text format: its help and type lines, then
// one sample per label value (or one without labels).
void AddMetric(std::string* out, std::string_view name, std::string_view type,
               std::string_view help, const std::vector<std::pair<std::string, uint64_t>>& samples,
               std::string_view label = {}) {
  *out += "# HELP " + std::string(name) + " " + std::string(help) + "\n# TYPE " +
          std::string(name) + " " + std::string(type) + "\n";
  // With no samples only the help and type lines are written, so the metric stays known before its
  // first count.
  for (const auto& [value, count] : samples) {
    *out += name;
    // Without a label the first half of the sample is ignored and the line is just the name and
    // the number.
    if (!label.empty()) {
      *out += "{" + std::string(label) + "=\"";
      for (char c : value) {
        // Inside a label value the format wants backslash, quote and line break escaped; a raw
        // line break would end the sample halfway.
        if (c == '\\' || c == '"') out->push_back('\\');
        if (c == '\n') {
          *out += "\\n";
          continue;
        }
        out->push_back(c);
      }
      *out += "\"}";
    }
    *out += " " + std::to_string(count) + "\n";
  }
}

}  // namespace

HttpResponse Site::MetricsPage(const HttpRequest& request) {
  if (request.method == "POST") return MessagePage(405, "Method not allowed", "Use GET.");
  std::vector<std::pair<std::string, uint64_t>> by_status, runs, failures;
  // The server's counters may be absent; then there are no status samples, and the connection
  // figures further down read 0.
  if (server_stats_ != nullptr) {
    // The array is indexed by the status code itself. Codes never sent are left out, so the list
    // holds only those that occurred.
    for (int status = 100; status < ServerStats::kStatuses; ++status) {
      // Relaxed loads are enough here, because these are independent counts and no other data is
      // read on the strength of them.
      uint64_t n = server_stats_->responses[status].load(std::memory_order_relaxed);
      if (n > 0) by_status.emplace_back(std::to_string(status), n);
    }
  }
  // Runs and failures are collected in one walk but printed as two metrics, since the samples of a
  // metric have to stand together under its header.
  for (const Binding* tag : modules_->TagBindings()) {
    runs.emplace_back(tag->name, tag->counters->runs.load(std::memory_order_relaxed));
    failures.emplace_back(tag->name, tag->counters->failures.load(std::memory_order_relaxed));
  }
  const db::StoreStats& store = db::ProcessStoreStats();
  // Wraps a single number as the one unlabelled sample that AddMetric expects.
  auto one = [](uint64_t n) { return std::vector<std::pair<std::string, uint64_t>>{{"", n}}; };
  std::string m;
  AddMetric(&m, "vokhost_requests_total", "counter", "HTTP answers sent, by status code.",
            by_status, "code");
  AddMetric(&m, "vokhost_tag_runs_total", "counter", "Tag runs, by tag.", runs, "tag");
  AddMetric(&m, "vokhost_tag_failures_total", "counter", "Tag runs that failed, by tag.", failures,
            "tag");
  AddMetric(&m, "vokhost_store_commits_total", "counter", "Transactions committed on the stores.",
            one(store.commits.load(std::memory_order_relaxed)));
  AddMetric(&m, "vokhost_store_reruns_total", "counter",
            "Tag and action calls run again after a store conflict.",
            one(stats_.database_retries.load(std::memory_order_relaxed)));
  AddMetric(&m, "vokhost_store_lock_waits_total", "counter",
            "Store write-lock requests that had to queue.",
            one(store.lock_waits.load(std::memory_order_relaxed)));
  int64_t open =
      server_stats_ ? server_stats_->open_connections.load(std::memory_order_relaxed) : 0;
  // The gauge is signed, so it is raised to at least 0 before the cast; -1 would otherwise come
  // out as 18446744073709551615.
  AddMetric(&m, "vokhost_open_connections", "gauge", "HTTP connections open now.",
            one(static_cast<uint64_t>(std::max<int64_t>(open, 0))));
  // Taking the counter as a pointer to member keeps the null check in one place for the three
  // connection counters below.
  auto read = [this](const std::atomic<uint64_t> ServerStats::*counter) {
    return server_stats_ ? (server_stats_->*counter).load(std::memory_order_relaxed) : 0;
  };
  AddMetric(&m, "vokhost_refused_connections_total", "counter",
            "Connections refused because the server had limits.connections open.",
            one(read(&ServerStats::refused_connections)));
  AddMetric(&m, "vokhost_timed_out_connections_total", "counter",
            "Connections closed with a 408 when their head or body came too slowly.",
            one(read(&ServerStats::timed_out_connections)));
  AddMetric(&m, "vokhost_idle_closed_connections_total", "counter",
            "Kept-alive connections closed for idling too long or to make room.",
            one(read(&ServerStats::idle_closed_connections)));
  AddMetric(&m, "vokhost_log_lines_lost_total", "counter",
            "Host-log lines that could not be written (a full disk, say).",
            one(log_ ? log_->lost_lines() : 0));
  HttpResponse response;
  // The version in the content type is that of the text format, not of the host.
  response.headers.emplace_back("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body = std::move(m);
  return response;
}

}  // namespace vokhost
