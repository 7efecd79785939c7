// The table of the administration pages and the router that walks it.
#include "site/admin_router.h"

#include "http/message_page.h"
#include "site/paths.h"

namespace vokhost {

namespace {

using Match = AdminRoute::Match;

// FindAdminRoute takes the first row that matches, so a kUnder row would hide later rows whose
// paths lie below its own.
constexpr AdminRoute kAdminRoutes[] = {
    {"/_vokhost/", Match::kExact, kAdminGet, StatusPage},
    {"/_vokhost/preferences", Match::kExact, kAdminGet | kAdminPost, PreferencesPage},
    {"/_vokhost/journal", Match::kExact, kAdminGet, JournalPage},
    {"/_vokhost/ads", Match::kExact, kAdminGet, AdsPage},
    // Answers a POST itself, in plain text as the rest of its answers.
    {"/_vokhost/health", Match::kExact, kAdminGet | kAdminPost, HealthPage},
    {"/_vokhost/metrics", Match::kExact, kAdminGet, MetricsPage},
    {"/_vokhost/files/", Match::kUnder, kAdminGet | kAdminPost, FilesPage},
    {"/_vokhost/users", Match::kExact, kAdminGet | kAdminPost, UsersPage},
    {"/_vokhost/home", Match::kExact, kAdminGet, HomePage},
};

bool Matches(const AdminRoute& route, std::string_view path) {
  if (route.match == Match::kUnder) return PathHasPrefix(path, route.path);
  // A row path with a trailing slash also accepts the path without it: "/_vokhost/" matches
  // "/_vokhost". The reverse does not hold, so "/_vokhost/journal/" misses the row
  // "/_vokhost/journal". The size test keeps a row "/" from matching an empty path.
  return path == route.path || (route.path.size() > 1 && route.path.back() == '/' &&
                                path == route.path.substr(0, route.path.size() - 1));
}

}  // namespace

const AdminRoute* FindAdminRoute(std::string_view path) {
  for (const AdminRoute& route : kAdminRoutes) {
    // The pointer leads into the constant table, so it stays valid and callers never free it.
    if (Matches(route, path)) return &route;
  }
  return nullptr;
}

HttpResponse ServeAdminPage(const AdminContext& site, const AdminRequest& request) {
  const AdminRoute* route = FindAdminRoute(request.path);
  if (route == nullptr) return MessagePage(404, "Not found", "There is no such page on this site.");
  // Whatever is not POST is tested against the row as GET, which lets HEAD and OPTIONS reach the
  // handler.
  unsigned method = request.http.method == "POST" ? kAdminPost : kAdminGet;
  if ((route->methods & method) == 0) {
    return MessagePage(405, "Method not allowed", method == kAdminPost ? "Use GET." : "Use POST.");
  }
  return route->handler(site, request);
}

}  // namespace vokhost
