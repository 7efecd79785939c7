// /_vokhost/home: one page that leads to every administration page, the
// site's and the host's. The site's are the pages (.html) in the folders of
// the protected prefixes that admit the group "admin", two levels deep; the
// host's are the rows of the router's table that a browser shows.
#include <algorithm>
#include <filesystem>
#include <string_view>

#include "site/admin_frame.h"
#include "site/admin_router.h"
#include "util/html.h"

namespace vokhost {

namespace fs = std::filesystem;

namespace {

// The host's pages worth a link, in the order shown, with what each does.
struct HostLink {
  std::string_view path;
  std::string_view what;
};
constexpr HostLink kHostLinks[] = {
    {"/_vokhost/", "Status: the modules, the regions and their tag switches, the counters"},
    {"/_vokhost/users", "Logins: add, remove, set groups, change a password"},
    {"/_vokhost/files/", "Files: the folder of export and import; upload, download, import"},
    {"/_vokhost/ads", "Ad statistics: impressions and clicks by day, ad and client"},
    {"/_vokhost/journal", "Change journal: every change of the module's databases"},
};

bool AdmitsAdministrators(const Config& config, const std::string& prefix) {
  auto it = config.admitted_groups.find(prefix);
  if (it == config.admitted_groups.end()) return true;
  return std::find(it->second.begin(), it->second.end(), "admin") != it->second.end();
}

// The site's pages under prefix (a folder of root), by path.
std::vector<std::string> SitePages(const fs::path& root, const std::string& prefix) {
  std::vector<std::string> pages;
  std::error_code ec;
  const fs::path folder = root / prefix.substr(1);
  fs::recursive_directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it.depth() > 1) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::path& file = it->path();
    if (!it->is_regular_file(ec) || file.extension() != ".html") continue;
    std::string name = file.lexically_relative(folder).generic_string();
    if (name.empty() || name.front() == '.') continue;
    if (name == "index.html") name.clear();
    if (name.size() > 11 && name.compare(name.size() - 11, 11, "/index.html") == 0) {
      name.resize(name.size() - 10);
    }
    pages.push_back(prefix + name);
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

}  // namespace

HttpResponse HomePage(const AdminContext& site, const AdminRequest&) {
  std::string c = "<p>Every administration page of this server.</p>\n<h2>The site's</h2>\n";
  std::string site_links;
  for (const std::string& prefix : site.config.protected_prefixes) {
    if (prefix.rfind("/_vokhost/", 0) == 0 || !AdmitsAdministrators(site.config, prefix)) continue;
    for (const std::string& page : SitePages(site.root, prefix)) {
      site_links += "<li><a href=\"" + HtmlEscape(page) + "\">" + HtmlEscape(page) + "</a></li>\n";
    }
  }
  c += site_links.empty() ? "<p>The site has no pages under the administrators' prefixes.</p>\n"
                          : "<ul id=\"site-pages\">\n" + site_links + "</ul>\n";
  c += "<h2>The server's</h2>\n<ul id=\"host-pages\">\n";
  for (const HostLink& link : kHostLinks) {
    c += "<li><a href=\"" + std::string(link.path) + "\">" + std::string(link.path) +
         "</a>: " + std::string(link.what) + "</li>\n";
  }
  c += "</ul>\n";
  return HtmlPage(Charset::kUtf8, "Administration", c);
}

}  // namespace vokhost
