// End-to-end tests of the logins page /_vokhost/users and the
// administration home page: an administrator adds a login, sets its
// groups, changes its password and removes it in the browser's way (forms
// with the page's token), the server honours each change at the next
// login, the users file stays private and whole, and a change without the
// token, from another site or by a login outside "admin" is refused.
#include <sys/stat.h>

#include <regex>
#include <string>

#include "e2e/vokhost_fixture.h"

namespace vokhost::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the logins page as the administrator and checks each change where it counts: in the next
// login and in the stored file. Start gives the server the logins admin, in the default group, and
// sam, in "support"; it must run first, because client() has nothing to return until the server is
// up. Change fetches the page for a token and posts the form with it, StatusAs then tries a login
// on a client of its own, and UsersFile reads back what was stored.
class UsersPageE2eTest : public VokhostTest {
 protected:
  void Start(const std::string& config = "") {
    ServerOptions options;
    options.users = {{"admin", "administrator"}, {"sam", "support-password"}};
    options.groups = {{"sam", "support"}};
    options.config = config;
    ASSERT_TRUE(StartServer(options));
    client().SetLogin("admin", "administrator");
  }

  // The page's form token.
  std::string Token() {
    HttpResult page = client().Get("/_vokhost/users");
    std::smatch match;
    // The matches point into page.body, so the page is kept in a local that outlives them. A page
    // without the field gives "".
    std::regex token("name=\"token\" value=\"([0-9a-f]+)\"");
    return std::regex_search(page.body, match, token) ? match[1].str() : "";
  }

  HttpResult Change(Fields form) {
    // The form is a copy, so the caller's fields stay without the token, and each change carries
    // one fetched just before it.
    form.emplace_back("token", Token());
    return client().Post("/_vokhost/users", form);
  }

  long StatusAs(const std::string& user, const std::string& password, const std::string& path) {
    // A separate client leaves the administrator's login on client() as it is.
    HttpClient other(server().base_url());
    other.SetLogin(user, password);
    return other.Get(path).status;
  }

  std::string UsersFile() { return ReadFile(server().state_dir() / "users"); }
};

TEST_F(UsersPageE2eTest, AnAdministratorManagesLoginsThatTheServerHonoursAtOnce) {
  Start();
  HttpResult list = client().Get("/_vokhost/users");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("<td>sam</td>"), std::string::npos) << list.body;

  HttpResult added = Change(
      {{"action", "add"}, {"user", "bob"}, {"password", "bob-password"}, {"groups", "members"}});
  EXPECT_EQ(added.status, 303);
  // rfind with position 0 tests for a prefix, so whatever follows the message in the address is
  // left open.
  EXPECT_EQ(added.Header("Location").rfind("/_vokhost/users?done=Added%20bob", 0), 0u)
      << added.Header("Location");
  // 403 rather than 401: the new password is accepted, but the group gives no entry.
  EXPECT_EQ(StatusAs("bob", "bob-password", "/_vokhost/"), 403);  // members only
  EXPECT_EQ(Change({{"action", "add"}, {"user", "bob"}, {"password", "bob-password"}}).status, 409);

  EXPECT_EQ(Change({{"action", "groups"}, {"user", "bob"}, {"groups", "admin, members"}}).status,
            303);
  // The list typed as "admin, members" is stored without the space and ends the line.
  EXPECT_NE(UsersFile().find(":admin,members\n"), std::string::npos) << UsersFile();
  EXPECT_EQ(StatusAs("bob", "bob-password", "/_vokhost/"), 200);

  EXPECT_EQ(Change({{"action", "password"}, {"user", "bob"}, {"password", "short"}}).status, 400);
  EXPECT_EQ(
      Change({{"action", "password"}, {"user", "bob"}, {"password", "another-password"}}).status,
      303);
  EXPECT_EQ(StatusAs("bob", "bob-password", "/_vokhost/"), 401);
  // This also shows that the new password left the groups alone, since only the change to "admin"
  // turned bob's 403 into 200.
  EXPECT_EQ(StatusAs("bob", "another-password", "/_vokhost/"), 200);

  EXPECT_EQ(Change({{"action", "remove"}, {"user", "admin"}}).status, 409);  // one's own
  EXPECT_EQ(Change({{"action", "remove"}, {"user", "bob"}}).status, 303);
  EXPECT_EQ(StatusAs("bob", "another-password", "/_vokhost/"), 401);
  EXPECT_EQ(UsersFile().find("bob:"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat((server().state_dir() / "users").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(server().state_dir() / "users.tmp"));
}

TEST_F(UsersPageE2eTest, AChangeWithoutTheTokenFromAnotherSiteOrByANonAdministratorIsRefused) {
  // Admitting "support" to /_vokhost/ lets sam get 200 on the status page below, so the 403 on the
  // users page comes from that page's own rule.
  Start("[protection.admit]\n\"/_vokhost/\" = [\"admin\", \"support\"]\n");
  // Compared at the end: not one of the refused changes may have touched the file.
  const std::string before = UsersFile();
  const Fields add = {{"action", "add"}, {"user", "eve"}, {"password", "eve-password"}};
  EXPECT_EQ(client().Post("/_vokhost/users", add).status, 403);
  Fields forged = add;
  forged.emplace_back("token", std::string(64, '0'));
  EXPECT_EQ(client().Post("/_vokhost/users", forged).status, 403);
  Fields with_token = add;
  // This token and login are good, so the foreign Origin is what causes the refusal.
  with_token.emplace_back("token", Token());
  EXPECT_EQ(
      client().Post("/_vokhost/users", with_token, {{"Origin", "http://evil.example"}}).status,
      403);
  HttpClient support(server().base_url());
  support.SetLogin("sam", "support-password");
  EXPECT_EQ(support.Get("/_vokhost/").status, 200);
  EXPECT_EQ(support.Get("/_vokhost/users").status, 403);
  // The administrator's token does not help a login outside "admin".
  EXPECT_EQ(support.Post("/_vokhost/users", with_token).status, 403);
  EXPECT_EQ(UsersFile(), before);
}

TEST_F(UsersPageE2eTest, TheHomePageLinksTheSitesAdministrationPagesAndTheServers) {
  Start();
  HttpResult home = client().Get("/_vokhost/home");
  ASSERT_EQ(home.status, 200);
  for (const char* link : {"/admin/ads.html", "/admin/credits.html", "/_vokhost/users",
                           "/_vokhost/files/", "/_vokhost/ads", "/_vokhost/journal"}) {
    // Matching the whole opening tag keeps a longer address that merely begins with this link from
    // passing.
    EXPECT_NE(home.body.find("<a href=\"" + std::string(link) + "\">"), std::string::npos)
        << link << home.body;
  }
  EXPECT_EQ(home.body.find("/credit/members/"), std::string::npos);  // not the administrators'
  EXPECT_NE(client().Get("/_vokhost/").body.find("href=\"/_vokhost/home\""), std::string::npos);
}

}  // namespace
}  // namespace vokhost::e2e
