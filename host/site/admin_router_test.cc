// Tests of the administration pages' router: which row a path reaches and
// the refusals it answers without a page.
#include "site/admin_router.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

// Paths are looked up without calling a handler, so no site is needed. The pairs with and without
// a trailing slash pin down both match kinds: "/_vokhost/files" belongs to the kUnder row, while
// "/_vokhost/filesx" only shares its letters and must find nothing.
TEST(AdminRouterTest, APathReachesItsPage) {
  struct Case {
    const char* path;
    AdminHandler handler;  // null: no page
  } cases[] = {
      {"/_vokhost", StatusPage},
      {"/_vokhost/", StatusPage},
      {"/_vokhost/preferences", PreferencesPage},
      {"/_vokhost/journal", JournalPage},
      {"/_vokhost/journal/", nullptr},
      {"/_vokhost/ads", AdsPage},
      {"/_vokhost/health", HealthPage},
      {"/_vokhost/metrics", MetricsPage},
      {"/_vokhost/files", FilesPage},
      {"/_vokhost/files/", FilesPage},
      {"/_vokhost/files/ads.csv", FilesPage},
      {"/_vokhost/users", UsersPage},
      {"/_vokhost/home", HomePage},
      {"/_vokhost/filesx", nullptr},
      {"/_vokhost/nothing", nullptr},
  };
  for (const Case& c : cases) {
    const AdminRoute* route = FindAdminRoute(c.path);
    // A missing route is turned into a null handler, so one comparison covers found and refused
    // paths alike.
    EXPECT_EQ(route ? route->handler : nullptr, c.handler) << c.path;
  }
}

TEST(AdminRouterTest, AMethodARowDoesNotAnswerIsRefusedBeforeThePage) {
  Config config;
  std::filesystem::path root;
  std::string folder;
  Stats stats;
  // The null pointers work only because the router refuses these requests before a handler could
  // use them.
  AdminContext site{config, root, folder, nullptr, nullptr, nullptr, nullptr, stats, nullptr};
  HttpRequest http;
  http.method = "POST";
  std::string query;
  std::string user = "admin";
  Arguments body;
  // These are the rows that answer GET alone. A row that gains kAdminPost must leave this list, or
  // its handler would run with the null pointers above.
  for (std::string path : {"/_vokhost/", "/_vokhost/journal", "/_vokhost/ads", "/_vokhost/metrics",
                           "/_vokhost/home"}) {
    HttpResponse response = ServeAdminPage(site, AdminRequest{http, path, query, body, user, true});
    EXPECT_EQ(response.status, 405) << path;
    EXPECT_NE(response.body.find("Use GET."), std::string::npos) << path;
  }
  std::string unknown = "/_vokhost/nothing";
  EXPECT_EQ(ServeAdminPage(site, AdminRequest{http, unknown, query, body, user, true}).status, 404);
}

}  // namespace
}  // namespace vokhost
