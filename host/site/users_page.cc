// /_vokhost/users: the logins of the users file, for administrators in the
// browser. Lists them with their groups; adds one, removes one, sets its
// groups or changes its password. Every change is a POST that carries the
// page's form token and comes from a login in the group "admin"; the users
// file is rewritten whole and replaced atomically (UpdateUser, RemoveUser),
// one change at a time, and the server reads it again on the next login.
#include <sys/random.h>

#include <nettle/hmac.h>
#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "http/message_page.h"
#include "site/admin_frame.h"
#include "site/admin_router.h"
#include "site/auth.h"
#include "util/host_log.h"
#include "util/html.h"
#include "util/url.h"

namespace vokhost {

namespace {

constexpr std::string_view kUsersPage = "/_vokhost/users";
constexpr size_t kMinPassword = 8;

// The form token of this server process: an HMAC, under a key drawn at the
// first use, of the users file's path. Another site's page cannot read it,
// so it cannot post a change.
std::string FormToken(const std::filesystem::path& users_file) {
  static const std::array<uint8_t, 32> key = [] {
    std::array<uint8_t, 32> bytes{};
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
      if (n > 0) got += static_cast<size_t>(n);
    }
    return bytes;
  }();
  hmac_sha256_ctx hmac;
  hmac_sha256_set_key(&hmac, key.size(), key.data());
  const std::string path = users_file.string();
  hmac_sha256_update(&hmac, path.size(), reinterpret_cast<const uint8_t*>(path.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  hmac_sha256_digest(&hmac, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : digest) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// True iff a and b are equal, in a time that does not depend on where
// they differ.
bool SameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// "a, b c" -> {"a", "b", "c"}.
std::vector<std::string> GroupList(const std::string& text) {
  std::vector<std::string> groups;
  std::string group;
  for (char c : text + ",") {
    if (c == ',' || c == ' ') {
      if (!group.empty()) groups.push_back(group);
      group.clear();
    } else {
      group += c;
    }
  }
  return groups;
}

std::string Joined(const std::vector<std::string>& groups) {
  std::string out;
  for (const std::string& g : groups) out += (out.empty() ? "" : ",") + g;
  return out;
}

HttpResponse SeeUsersPage(const std::string& note) {
  HttpResponse response;
  response.status = 303;
  response.headers.emplace_back("Location", std::string(kUsersPage) + "?done=" + UrlEncode(note));
  return response;
}

// A form posting `action` about `user` with the token, its fields and one
// button.
std::string Form(const std::string& token, const char* action, const std::string& user,
                 const std::string& fields, const char* button) {
  return "<form method=\"post\" action=\"" + std::string(kUsersPage) +
         "\"><input type=\"hidden\" name=\"token\" value=\"" + token +
         "\"><input type=\"hidden\" name=\"action\" value=\"" + action + "\">" +
         (user.empty()
              ? std::string()
              : "<input type=\"hidden\" name=\"user\" value=\"" + HtmlEscape(user) + "\">") +
         fields + "<input type=\"submit\" value=\"" + button + "\"></form>";
}

HttpResponse ListUsers(const AdminContext& site, const AdminRequest& request) {
  Arguments notes;
  ParseUrlEncoded(request.query, &notes);
  const std::string token = FormToken(site.config.users_file);
  std::string c;
  if (const std::string* done = FindArgument(notes, "done", 0)) {
    c += "<p class=\"note\"><strong>" + HtmlEscape(*done) + "</strong></p>\n";
  }
  c += "<p>The logins of <code>" + HtmlEscape(site.config.users_file.lexically_normal().string()) +
       "</code>, which <code>vokhost passwd</code> and <code>vokhost group</code> change too. "
       "The group <code>admin</code> opens the administration pages; a credit-bank account is "
       "found by its login name. <a href=\"/_vokhost/\">Back to the status page</a></p>\n";
  std::vector<UserEntry> users;
  std::string error;
  if (!ListUserFile(site.config.users_file, &users, &error)) {
    c += "<p class=\"note\"><strong>" + HtmlEscape(error) + "</strong></p>\n";
  }
  c += "<table class=\"vh\" id=\"users\">\n<tr><th>Login</th><th>Groups</th><th>New "
       "password</th><th></th></tr>\n";
  for (const UserEntry& u : users) {
    c += "<tr><td>" + HtmlEscape(u.user) + "</td><td>" +
         Form(token, "groups", u.user,
              "<input name=\"groups\" value=\"" + HtmlEscape(Joined(u.groups)) +
                  "\" aria-label=\"groups of " + HtmlEscape(u.user) + "\"> ",
              "Set groups") +
         "</td><td>" +
         Form(token, "password", u.user,
              "<input type=\"password\" name=\"password\" autocomplete=\"new-password\" "
              "aria-label=\"new password of " +
                  HtmlEscape(u.user) + "\"> ",
              "Change password") +
         "</td><td>" + Form(token, "remove", u.user, "", "Remove") + "</td></tr>\n";
  }
  c += "</table>\n<h2>Add a login</h2>\n" +
       Form(token, "add", "",
            "<label>Login <input name=\"user\" required></label>\n<label>Password <input "
            "type=\"password\" name=\"password\" autocomplete=\"new-password\" required></label>\n"
            "<label>Groups <input name=\"groups\" placeholder=\"members\"></label>\n",
            "Add") +
       "\n<p>A password has at least " + std::to_string(kMinPassword) +
       " characters. Groups are separated by commas; a login without groups opens only the "
       "pages that need none.</p>\n";
  return HtmlPage(Charset::kUtf8, "Logins", c);
}

// The change the form asks for, in words for the note, or an error page.
HttpResponse Change(const AdminContext& site, const AdminRequest& request) {
  auto arg = [&](const char* name) { return Arg(request.body_arguments, name); };
  if (!SameToken(arg("token"), FormToken(site.config.users_file))) {
    return MessagePage(403, "Forbidden",
                       "The form is out of date or not this server's. Open the logins page again.");
  }
  const std::string action = arg("action"), user = arg("user"), password = arg("password");
  if (!IsValidUserName(user)) {
    return MessagePage(400, "Not changed",
                       "A login name has 1 to 64 characters, without ':' or white space.");
  }
  std::string hash, error;
  if (action == "add" || action == "password") {
    if (password.size() < kMinPassword) {
      return MessagePage(
          400, "Not changed",
          "The password must have at least " + std::to_string(kMinPassword) + " characters.");
    }
    hash = HashPassword(password, &error);
    if (hash.empty()) return MessagePage(500, "Not changed", error);
  }
  static std::mutex writing;  // one rewrite of the users file at a time
  std::lock_guard<std::mutex> lock(writing);
  std::vector<UserEntry> users;
  ListUserFile(site.config.users_file, &users, &error);
  bool exists =
      std::any_of(users.begin(), users.end(), [&](const UserEntry& u) { return u.user == user; });
  std::vector<std::string> saved;
  std::string note;
  bool ok = false;
  if (action == "add") {
    if (exists) {
      return MessagePage(409, "Not added",
                         "There is a login " + user + " already: change its password below.");
    }
    ok = UpdateUser(site.config.users_file, user, hash, GroupList(arg("groups")), &saved, &error);
    note = "Added " + user + " (groups: " + (saved.empty() ? "none" : Joined(saved)) + ").";
  } else if (!exists) {
    return MessagePage(404, "Not found", "There is no login " + user + ".");
  } else if (action == "groups") {
    ok = UpdateUser(site.config.users_file, user, "", GroupList(arg("groups")), &saved, &error);
    note = "The groups of " + user + ": " + (saved.empty() ? "none" : Joined(saved)) + ".";
  } else if (action == "password") {
    ok = UpdateUser(site.config.users_file, user, hash, std::nullopt, &saved, &error);
    note = "Changed the password of " + user + ".";
  } else if (action == "remove") {
    if (user == request.user) {
      return MessagePage(409, "Not removed",
                         "This is your own login: remove it from another administrator's.");
    }
    ok = RemoveUser(site.config.users_file, user, &error);
    note = "Removed " + user + ".";
  } else {
    return MessagePage(400, "Not changed", "The form asked for nothing this page does.");
  }
  if (!ok) return MessagePage(400, "Not changed", error);
  if (site.log) site.log->Write("vokhost", "users: " + note + " (by " + request.user + ")");
  return SeeUsersPage(note);
}

}  // namespace

HttpResponse UsersPage(const AdminContext& site, const AdminRequest& request) {
  if (!request.is_admin) {
    return MessagePage(403, "Forbidden", "Only a login in the group admin manages the logins.");
  }
  return request.http.method == "POST" ? Change(site, request) : ListUsers(site, request);
}

}  // namespace vokhost
