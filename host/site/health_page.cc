// /_vokhost/health and /_vokhost/metrics: the pages for load balancers and
// monitoring. The health check reads every store once and names the data
// sources that are down; the metrics are the host's counters in the
// Prometheus text format.
#include <algorithm>

#include "db/engine.h"
#include "db/store_stats.h"
#include "http/message_page.h"
#include "modules/module_loader.h"
#include "site/admin_router.h"
#include "util/host_log.h"

namespace vokhost {

namespace {

using Samples = std::vector<std::pair<std::string, uint64_t>>;

// One metric in the Prometheus text format: its help and type lines, then
// one sample per label value (or one without labels).
void AddMetric(std::string* out, std::string_view name, std::string_view type,
               std::string_view help, const Samples& samples, std::string_view label = {}) {
  *out += "# HELP " + std::string(name) + " " + std::string(help) + "\n# TYPE " +
          std::string(name) + " " + std::string(type) + "\n";
  // An empty list leaves just the help and type lines, as the status metric does when there is no
  // server.
  for (const auto& [value, count] : samples) {
    *out += name;
    // Without a label the first member of the sample is ignored, so One can leave it empty.
    if (!label.empty()) {
      *out += "{" + std::string(label) + "=\"";
      for (char c : value) {
        // A bare quote would end the label value early, and a bare backslash would start an
        // escape: a"b is written as a\"b.
        if (c == '\\' || c == '"') out->push_back('\\');
        // A sample has to stay on one line, so a line break becomes a backslash and an n, and the
        // continue keeps the raw one out.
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

Samples One(uint64_t n) { return Samples{{"", n}}; }

// The HTTP server's answers by status and connections.
void AddServerMetrics(const ServerStats* server, std::string* out) {
  Samples by_status;
  if (server != nullptr) {
    // The status itself is the index into responses. Statuses not answered yet are left out, so a
    // series appears with its first answer.
    for (int status = 100; status < ServerStats::kStatuses; ++status) {
      uint64_t n = server->responses[status].load(std::memory_order_relaxed);
      if (n > 0) by_status.emplace_back(std::to_string(status), n);
    }
  }
  AddMetric(out, "vokhost_requests_total", "counter", "HTTP answers sent, by status code.",
            by_status, "code");
}

void AddConnectionMetrics(const ServerStats* server, std::string* out) {
  // The count is signed, and a value below zero is shown as 0: cast directly, -1 would come out as
  // 18446744073709551615.
  int64_t open = server ? server->open_connections.load(std::memory_order_relaxed) : 0;
  AddMetric(out, "vokhost_open_connections", "gauge", "HTTP connections open now.",
            One(static_cast<uint64_t>(std::max<int64_t>(open, 0))));
  // Takes a pointer to the member, so that the test for a null server stands in one place; without
  // a server these counters read 0.
  auto read = [server](const std::atomic<uint64_t> ServerStats::*counter) {
    return server ? (server->*counter).load(std::memory_order_relaxed) : 0;
  };
  AddMetric(out, "vokhost_refused_connections_total", "counter",
            "Connections refused because the server had limits.connections open.",
            One(read(&ServerStats::refused_connections)));
  AddMetric(out, "vokhost_timed_out_connections_total", "counter",
            "Connections closed with a 408 when their head or body came too slowly.",
            One(read(&ServerStats::timed_out_connections)));
  AddMetric(out, "vokhost_idle_closed_connections_total", "counter",
            "Kept-alive connections closed for idling too long or to make room.",
            One(read(&ServerStats::idle_closed_connections)));
}

}  // namespace

// Starts from the response's default status; each check that fails sets 503 and writes its reason
// into the body. With a null engine there is nothing to check and the answer is ok.
HttpResponse HealthPage(const AdminContext& site, const AdminRequest& request) {
  HttpResponse response;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.headers.emplace_back("Cache-Control", "no-store");
  if (request.http.method == "POST") {
    response.status = 405;
    // HTTP requires a 405 answer to name the allowed methods in this header.
    response.headers.emplace_back("Allow", "GET, HEAD");
    response.body = "use GET\n";
    return response;
  }
  std::string error;
  if (site.engine != nullptr && !site.engine->CheckStores(&error)) {
    response.status = 503;
    response.body = "unavailable: " + error + "\n";
  }
  // Runs after a failed CheckStores as well, so one answer can carry the store's error followed by
  // a line for each unreachable source.
  if (site.engine != nullptr) {
    // One line a data source that the requests found unreachable.
    for (const db::Engine::Outage& outage : site.engine->UnreachableSources()) {
      response.status = 503;
      // The division drops the remainder: a count of 2999 is shown as 2 s.
      response.body += "unavailable: data source " + outage.source + " is unreachable for " +
                       std::to_string(outage.lasted.count() / 1000) + " s (" + outage.reason +
                       ")\n";
    }
  }
  // Relies on each failed check having set the status: a new check that only adds text and leaves
  // 200 would have that text replaced by ok.
  if (response.status == 200) response.body = "ok\n";
  return response;
}

// Needs site.modules to be set, while server_stats and log may be null. The counters are loaded
// one by one with relaxed order while requests go on changing them, so the numbers in one answer
// need not belong to the same instant.
HttpResponse MetricsPage(const AdminContext& site, const AdminRequest&) {
  Samples runs, failures;
  for (const Binding* tag : site.modules->TagBindings()) {
    // Both lists get an entry for each tag in the same order, zeros included, so a tag that has
    // not run yet still has its series, unlike a status without answers.
    runs.emplace_back(tag->name, tag->counters->runs.load(std::memory_order_relaxed));
    failures.emplace_back(tag->name, tag->counters->failures.load(std::memory_order_relaxed));
  }
  const db::StoreStats& store = db::ProcessStoreStats();
  std::string text;
  AddServerMetrics(site.server_stats, &text);
  AddMetric(&text, "vokhost_tag_runs_total", "counter", "Tag runs, by tag.", runs, "tag");
  AddMetric(&text, "vokhost_tag_failures_total", "counter", "Tag runs that failed, by tag.",
            failures, "tag");
  AddMetric(&text, "vokhost_store_commits_total", "counter",
            "Transactions committed on the stores.",
            One(store.commits.load(std::memory_order_relaxed)));
  // Read from the site's own counters, not from the store's as the commits are.
  AddMetric(&text, "vokhost_store_reruns_total", "counter",
            "Tag and action calls run again after a store conflict.",
            One(site.stats.database_retries.load(std::memory_order_relaxed)));
  AddMetric(&text, "vokhost_parked_requests_total", "counter",
            "Requests held back, their connections suspended, while limits.held_answers answers "
            "waited for the store.",
            One(site.stats.parked_requests.load(std::memory_order_relaxed)));
  AddMetric(&text, "vokhost_store_lock_waits_total", "counter",
            "Store write-lock requests that had to queue.",
            One(store.lock_waits.load(std::memory_order_relaxed)));
  AddMetric(&text, "vokhost_row_cache_hits_total", "counter",
            "Record reads from a snapshot served by the row cache.",
            One(store.row_cache_hits.load(std::memory_order_relaxed)));
  AddMetric(&text, "vokhost_row_cache_misses_total", "counter",
            "Record reads from a snapshot that the row cache could not serve.",
            One(store.row_cache_misses.load(std::memory_order_relaxed)));
  // One metric with three samples told apart by cause, so a query can add them up. The label
  // values differ from the field names: gap is shown as other_process, touch_all as every_record
  // and full as memory.
  AddMetric(&text, "vokhost_row_cache_clears_total", "counter", "Row cache emptied, by cause.",
            {{"other_process", store.row_cache_clears_gap.load(std::memory_order_relaxed)},
             {"every_record", store.row_cache_clears_touch_all.load(std::memory_order_relaxed)},
             {"memory", store.row_cache_clears_full.load(std::memory_order_relaxed)}},
            "cause");
  AddConnectionMetrics(site.server_stats, &text);
  // Without a log no line can be lost to it, hence the 0.
  AddMetric(&text, "vokhost_log_lines_lost_total", "counter",
            "Host-log lines that could not be written (a full disk, say).",
            One(site.log ? site.log->lost_lines() : 0));
  HttpResponse response;
  // The version names the Prometheus text format, not this program, and belongs with the layout
  // that AddMetric writes.
  response.headers.emplace_back("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body = std::move(text);
  return response;
}

}  // namespace vokhost
