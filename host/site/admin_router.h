// The pages under /_vokhost/ as one table: each row a path, the methods it
// answers and the function that answers it. A page is a free function of
// its own file; it sees the site only through AdminContext.
//
// To add a page: write NAME_page.cc with a function of the AdminHandler
// shape, declare it below, and add its row to kAdminRoutes in
// admin_router.cc (and the file to CMakeLists.txt).
#ifndef VOKHOST_SITE_ADMIN_ROUTER_H_
#define VOKHOST_SITE_ADMIN_ROUTER_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.h"
#include "http/http_types.h"
#include "http/request_args.h"
#include "http/server_stats.h"
#include "site/commit_policy.h"

namespace vokhost {

class HostLog;
class ModuleSet;
class PreferenceStore;
namespace db {
class Engine;
}

// What an administration page may use of the site, for one request.
struct AdminContext {
  const Config& config;
  const std::filesystem::path& root;  // canonical
  const std::string& files_folder;    // with a trailing '/'
  ModuleSet* modules;
  db::Engine* engine;  // may be null
  HostLog* log;        // may be null
  PreferenceStore* preferences;
  const Stats& stats;
  const ServerStats* server_stats;  // may be null
};

// One request to an administration page.
struct AdminRequest {
  const HttpRequest& http;
  const std::string& path;   // decoded
  const std::string& query;  // as received
  const Arguments& body_arguments;
  const std::string& user;  // the login
  bool is_admin;            // the login is in the group "admin"
};

using AdminHandler = HttpResponse (*)(const AdminContext& site, const AdminRequest& request);

// The methods a row answers: GET stands for HEAD and OPTIONS too, which
// run as GET.
enum AdminMethods : unsigned { kAdminGet = 1, kAdminPost = 2 };

struct AdminRoute {
  // kExact: the path itself ("/a/" also matches "/a"); kUnder: the path
  // and everything below it.
  enum class Match { kExact, kUnder };
  std::string_view path;
  Match match;
  unsigned methods;  // AdminMethods
  AdminHandler handler;
};

// The first row that matches path, or null.
const AdminRoute* FindAdminRoute(std::string_view path);

// The answer of the first row that matches request.path: its handler's, or
// 405 for a method the row does not answer; 404 when no row matches.
HttpResponse ServeAdminPage(const AdminContext& site, const AdminRequest& request);

// The pages, one file each.
HttpResponse StatusPage(const AdminContext& site, const AdminRequest& request);
HttpResponse PreferencesPage(const AdminContext& site, const AdminRequest& request);
HttpResponse HealthPage(const AdminContext& site, const AdminRequest& request);
HttpResponse MetricsPage(const AdminContext& site, const AdminRequest& request);
HttpResponse JournalPage(const AdminContext& site, const AdminRequest& request);
HttpResponse AdsPage(const AdminContext& site, const AdminRequest& request);
HttpResponse FilesPage(const AdminContext& site, const AdminRequest& request);
HttpResponse UsersPage(const AdminContext& site, const AdminRequest& request);
HttpResponse HomePage(const AdminContext& site, const AdminRequest& request);

}  // namespace vokhost

#endif  // VOKHOST_SITE_ADMIN_ROUTER_H_
