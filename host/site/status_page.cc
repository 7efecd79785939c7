// /_vokhost/: the status page. The modules with their registrations, the
// regions with links to their preferences, the journal pages and the
// counters, memory blocks the modules hold included.
#include <algorithm>

#include "modules/allocator.h"
#include "modules/module_loader.h"
#include "site/admin_frame.h"
#include "site/admin_router.h"
#include "util/html.h"
#include "util/url.h"
#include "util/version.h"

namespace vokhost {

namespace {

// Builds the status page as one HTML string, read afresh for each request and changing nothing.
// StatusPage is the entry: it joins a table for each loaded module, the list of regions and the
// table of counters, and wraps them in the common page frame. Module texts, paths and region names
// go through HtmlEscape before they join the markup, and new ones must too. Counters are loaded
// one by one, so numbers on one page can stem from slightly different moments.
std::string ModuleTable(const Module& module) {
  std::string html = "<h3>" + HtmlEscape(module.label()) + "</h3>\n<table class=\"vh\">\n";
  html += "<tr><th>File</th><td>" + HtmlEscape(module.path.string()) + "</td></tr>\n";
  html += "<tr><th>Version</th><td>" + HtmlEscape(module.version) + "</td></tr>\n";
  html += "<tr><th>Vendor</th><td>" + HtmlEscape(module.vendor) + "</td></tr>\n";
  html += "<tr><th>Version tracker</th><td>" + HtmlEscape(module.version_tracker) + "</td></tr>\n";
  html += "<tr><th>Tags</th><td>";
  for (const RegisteredTag& tag : module.tags) {
    html += HtmlEscape(tag.name) + " (option " + std::to_string(tag.option) + ")<br>";
  }
  html += "</td></tr>\n<tr><th>Actions</th><td>";
  // The stored action names lack the suffix, so it is added here.
  for (const std::string& action : module.actions) html += HtmlEscape(action) + ".vokmodule<br>";
  html +=
      "</td></tr>\n<tr><th>Calls</th><td>" + std::to_string(module.calls.load()) + "</td></tr>\n";
  // The row appears just for modules that had a registration refused.
  if (!module.refusals.empty()) {
    html += "<tr><th>Refused registrations</th><td>";
    for (const std::string& refusal : module.refusals) html += HtmlEscape(refusal) + "<br>";
    html += "</td></tr>\n";
  }
  return html + "</table>\n";
}

// The root region comes first even when the configuration does not name it. Others follow in
// configured order, without repeats: "/shop/", "/", "/shop/" gives "/", "/shop/".
std::string RegionList(const Config& config) {
  std::string html = "<h2>Regions</h2>\n<ul>\n";
  std::vector<std::string> regions = {"/"};
  for (const std::string& region : config.regions) {
    if (std::find(regions.begin(), regions.end(), region) == regions.end()) {
      regions.push_back(region);
    }
  }
  for (const std::string& region : regions) {
    // The region is encoded for the URL first and escaped for the attribute second, since a
    // browser undoes them in the opposite order.
    html += "<li><a href=\"/_vokhost/preferences?region=" + HtmlEscape(UrlEncode(region, "/")) +
            "\">" + HtmlEscape(region) + "</a></li>\n";
  }
  return html + "</ul>\n";
}

std::string Counters(const AdminContext& site) {
  const Stats& stats = site.stats;
  // One call supplies both memory figures, so blocks and bytes come from the same reading.
  AllocatorStats memory = CurrentAllocatorStats();
  std::string html = "<h2>Counters</h2>\n<table class=\"vh\">\n";
  html += "<tr><th>Requests</th><td id=\"requests\">" + std::to_string(stats.requests.load()) +
          "</td></tr>\n";
  html += "<tr><th>Server errors</th><td id=\"errors\">" +
          std::to_string(stats.server_errors.load()) + "</td></tr>\n";
  html +=
      "<tr><th>Failed tags</th><td>" + std::to_string(stats.failed_tags.load()) + "</td></tr>\n";
  html += "<tr><th>Database retries</th><td>" + std::to_string(stats.database_retries.load()) +
          "</td></tr>\n";
  // Adds up the same counters the module tables show, but loads them again: a call made in between
  // makes this sum larger than the tables' total.
  uint64_t calls = 0;
  for (const auto& module : site.modules->modules()) calls += module->calls.load();
  html +=
      "<tr><th>Module calls</th><td id=\"module-calls\">" + std::to_string(calls) + "</td></tr>\n";
  html += "<tr><th>Memory blocks outstanding</th><td id=\"blocks\">" +
          std::to_string(memory.blocks) + "</td></tr>\n";
  // This row also closes the table, so a new counter has to go above it.
  html += "<tr><th>Memory bytes outstanding</th><td id=\"bytes\">" + std::to_string(memory.bytes) +
          "</td></tr>\n</table>\n";
  return html;
}

}  // namespace

// The request is left unnamed because nothing in it affects the page.
HttpResponse StatusPage(const AdminContext& site, const AdminRequest&) {
  std::string content = "<p>vokhost " + std::string(kVokhostVersion) + ", serving " +
                        HtmlEscape(site.root.string()) +
                        "</p>\n<p><a href=\"/_vokhost/home\">Administration</a> (every "
                        "administration page) &middot; <a href=\"/_vokhost/users\">Logins</a> "
                        "&middot; <a href=\"/_vokhost/files/\">Files</a> (export and import "
                        "files: download, upload, import, delete)</p>\n<h2>Modules</h2>\n";
  for (const auto& module : site.modules->modules()) content += ModuleTable(*module);
  content += RegionList(site.config);
  // The form uses GET, so a name typed as ann leads to /_vokhost/journal?user=ann, an address that
  // can be bookmarked.
  content +=
      "<h2>Journal</h2>\n<p><a href=\"/_vokhost/journal\">Change journal</a> &middot; <a "
      "href=\"/_vokhost/ads\">Ad statistics</a></p>\n<form method=\"get\" "
      "action=\"/_vokhost/journal\"><label>Balance history of the credit-bank user <input "
      "name=\"user\"></label> <input type=\"submit\" value=\"Show\"></form>\n";
  content += Counters(site);
  return HtmlPage(Charset::kUtf8, "vokhost status", content);
}

}  // namespace vokhost
