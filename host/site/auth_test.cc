// Tests of logins and the cross-site check.
#include "site/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

namespace vokhost {
namespace {

namespace fs = std::filesystem;

// Checks password logins against a real users file in the temp folder, and the cross-site check
// against a table of header sets. Basic builds Authorization values from plain credentials, and
// Verified folds result and user into one string, so that a single comparison covers both. The two
// login tests each make their own file, named with the process id so that parallel runs keep
// apart, fill it through UpdateUser and query an Authenticator built on it. Their steps depend on
// order: users, groups, remembered logins and counted failures carry over from one step to the
// next.
std::string Basic(const std::string& credentials) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : credentials) {
    // Used bits are never cleared: unsigned overflow drops them off the top, and the mask with 63
    // picks out just six. At most 4 bits wait from the byte before, so no more than 12 matter at
    // once.
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) out.push_back(kAlphabet[(value >> (bits -= 6)) & 63]);
  }
  // The 2 or 4 bits left over are filled up with zeros on the right. "ann:new" is 56 bits: nine
  // digits, 2 bits over for a tenth, then two '=' to reach twelve.
  if (bits > 0) out.push_back(kAlphabet[(value << (6 - bits)) & 63]);
  while (out.size() % 4) out.push_back('=');
  return "Basic " + out;
}

// The user a login names when verified; "" otherwise.
std::string Verified(const Login& login) {
  return login.result == Login::Result::kVerified ? login.user : std::string();
}

// Takes one users file through its life: first user, new groups, new password, second user,
// refused updates. One Authenticator stays open throughout, so it has to pick up each change from
// the file.
TEST(AuthTest, VerifiesAgainstTheUsersFileAndNoticesChanges) {
  fs::path file = fs::temp_directory_path() / ("vokhost_users_" + std::to_string(getpid()));
  std::string error;
  std::string hash = HashPassword("s3cret:with colon", &error);
  ASSERT_FALSE(hash.empty()) << error;
  EXPECT_EQ(hash.find("s3cret"), std::string::npos);
  std::vector<std::string> groups;
  // Without a group list UpdateUser decides: the first user of a new file gets admin, an existing
  // user keeps the present groups, and a later new user gets none. The resulting list comes back
  // in `groups`.
  ASSERT_TRUE(UpdateUser(file, "ann", hash, std::nullopt, &groups, &error)) << error;
  EXPECT_EQ(groups, std::vector<std::string>{"admin"});  // the first login
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The file holds password hashes, so only its owner may read or write it. The mask strips the
  // file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Authenticator auth(file, 60, nullptr, 1);
  EXPECT_TRUE(auth.HasUsers());
  // Only the first colon separates user from password; the second one belongs to the password.
  std::string good = Basic("ann:s3cret:with colon");
  EXPECT_EQ(Verified(auth.Verify(&good, "10.0.0.1")), "ann");
  // The same header again: a repeated login must bring the groups along too, not just the name.
  Login remembered = auth.Verify(&good, "10.0.0.1");
  EXPECT_EQ(Verified(remembered), "ann");
  EXPECT_EQ(remembered.groups, std::vector<std::string>{"admin"});
  std::string wrong = Basic("ann:nope");
  // The right password under a name the file does not hold.
  std::string unknown = Basic("bob:s3cret:with colon");
  std::string garbage = "Basic !!!";
  std::string other_scheme = "Bearer abc";
  for (const std::string* header : {&wrong, &unknown, &garbage, &other_scheme}) {
    EXPECT_EQ(Verified(auth.Verify(header, "10.0.0.1")), "") << *header;
  }
  // Credentials that fail are kRefused, while a request without the header is kNone, so callers
  // can tell a failed login from no login at all.
  EXPECT_EQ(auth.Verify(&unknown, "10.0.0.1").result, Login::Result::kRefused);
  EXPECT_EQ(auth.Verify(nullptr, "10.0.0.1").result, Login::Result::kNone);

  // New groups count at once, even for a remembered login.
  ASSERT_TRUE(
      UpdateUser(file, "ann", "", std::vector<std::string>{"members", "staff"}, &groups, &error));
  // Two writes in quick succession can carry the same time stamp, so the time is pushed forward to
  // make the change show.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
  EXPECT_EQ(auth.Verify(&good, "10.0.0.1").groups, (std::vector<std::string>{"members", "staff"}));
  // A changed password ends the remembered login at once, and keeps the groups.
  ASSERT_TRUE(UpdateUser(file, "ann", HashPassword("new", &error), std::nullopt, &groups, &error));
  EXPECT_EQ(groups, (std::vector<std::string>{"members", "staff"}));
  // The update wrote the file with a current time again. Adding 2 seconds could land on the stamp
  // set above; 4 seconds lies beyond it.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(4));
  EXPECT_EQ(Verified(auth.Verify(&good, "10.0.0.1")), "");
  std::string fresh = Basic("ann:new");
  EXPECT_EQ(Verified(auth.Verify(&fresh, "10.0.0.1")), "ann");
  // A later new login joins no group unless told.
  ASSERT_TRUE(UpdateUser(file, "bob", hash, std::nullopt, &groups, &error));
  EXPECT_TRUE(groups.empty());

  // Refusals: bad names, an unknown user without a hash, a missing folder.
  EXPECT_FALSE(UpdateUser(file, "a:b", hash, std::nullopt, &groups, &error));
  EXPECT_FALSE(UpdateUser(file, "ann", "", std::vector<std::string>{"no,comma"}, &groups, &error));
  // An empty hash means "keep the present password", and carl has none to keep.
  EXPECT_FALSE(UpdateUser(file, "carl", "", std::vector<std::string>{"x"}, &groups, &error));
  fs::path missing = file;
  missing += "_folder";
  EXPECT_FALSE(UpdateUser(missing / "users", "ann", hash, std::nullopt, &groups, &error));
  // The failed update must not have created the folder on its way.
  EXPECT_FALSE(fs::exists(missing));
  fs::remove(file);
}

// Covers both ways VerifyAsync answers, at once or through the callback, and then the holding back
// of an address after too many failures.
TEST(AuthTest, AsyncChecksRunOnTheirOwnThreadAndFailuresAreHeldBack) {
  fs::path file = fs::temp_directory_path() / ("vokhost_users_async_" + std::to_string(getpid()));
  std::string error;
  std::vector<std::string> groups;
  ASSERT_TRUE(UpdateUser(file, "ann", HashPassword("pw", &error), std::nullopt, &groups, &error));
  Authenticator auth(file, 60, nullptr, 1);
  // Turns VerifyAsync into a blocking call. When it returns true, `login` is already filled in and
  // the callback is not waited for; otherwise the answer arrives through the promise, and must
  // come from a thread other than the caller's.
  auto check = [&](const std::string& header) {
    Login login;
    std::promise<Login> later;
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id checker;
    if (auth.VerifyAsync(&header, "10.0.0.2", &login, [&](Login checked) {
          // Must be stored before set_value: the promise orders this write before the read that
          // follows get(), and without that the two threads would race on `checker`.
          checker = std::this_thread::get_id();
          later.set_value(std::move(checked));
        })) {
      return login;
    }
    login = later.get_future().get();
    EXPECT_NE(checker, caller);
    return login;
  };
  EXPECT_EQ(Verified(check(Basic("ann:pw"))), "ann");
  EXPECT_EQ(Verified(check(Basic("ann:pw"))), "ann");  // remembered, answered at once
  // Each failure uses a new name but the same address, so what holds back zed below cannot be a
  // count kept per user name.
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(check(Basic("nobody" + std::to_string(i) + ":x")).result, Login::Result::kRefused);
  }
  Login held = check(Basic("zed:x"));
  EXPECT_EQ(held.result, Login::Result::kHeldBack);
  // At least one second, so that a client is never told to retry at once.
  EXPECT_GE(held.retry_after_seconds, 1);
  EXPECT_EQ(Verified(check(Basic("ann:pw"))), "ann");  // remembered logins still pass
  fs::remove(file);
}

// Pins the rules by example. Without Sec-Fetch-Site, Origin or Referer a request is not
// cross-site; an Origin must match the host including its port, and "null" matches none. Of a
// Referer the host decides, so "example.org" in its path does not help. Outer blanks and letter
// case are ignored, and one foreign value among repeated headers is enough.
TEST(AuthTest, CrossSiteRequests) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool cross;
  } cases[] = {
      {{{"host", "example.org"}}, false},
      {{{"host", "example.org"}, {"sec-fetch-site", "same-origin"}}, false},
      {{{"host", "example.org"}, {"sec-fetch-site", "cross-site"}}, true},
      {{{"host", "example.org"}, {"origin", "http://example.org"}}, false},
      {{{"host", "example.org:8080"}, {"origin", "http://example.org:8080"}}, false},
      {{{"host", "example.org"}, {"origin", "http://evil.test"}}, true},
      {{{"host", "example.org"}, {"origin", "null"}}, true},
      {{{"host", "example.org"}, {"referer", "http://example.org/a?b"}}, false},
      {{{"host", "example.org"}, {"referer", "https://evil.test/example.org"}}, true},
      {{{"host", "example.org"}, {"origin", " http://example.org\t"}}, false},
      {{{"host", "example.org"}, {"sec-fetch-site", " Cross-Site "}}, true},
      {{{"host", "example.org"},
        {"origin", "http://example.org"},
        {"origin", "http://example.org"}},
       false},
      {{{"host", "example.org"}, {"origin", "http://example.org"}, {"origin", "http://evil.test"}},
       true},
      {{{"host", "example.org"},
        {"referer", "http://example.org/"},
        {"referer", "http://evil.test/"}},
       true},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.headers = c.headers;
    // The last header is the one that sets a case apart, so it names the failure; back() is valid
    // because no case has an empty list.
    EXPECT_EQ(IsCrossSite(request), c.cross)
        << c.headers.back().first << ": " << c.headers.back().second;
  }
}

}  // namespace
}  // namespace vokhost
