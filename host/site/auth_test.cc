// Tests of logins and the cross-site check.
#include "site/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vokhost {
namespace {

namespace fs = std::filesystem;

std::string Basic(const std::string& credentials) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : credentials) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) out.push_back(kAlphabet[(value >> (bits -= 6)) & 63]);
  }
  if (bits > 0) out.push_back(kAlphabet[(value << (6 - bits)) & 63]);
  while (out.size() % 4) out.push_back('=');
  return "Basic " + out;
}

TEST(AuthTest, VerifiesAgainstTheUsersFileAndNoticesChanges) {
  fs::path file = fs::temp_directory_path() / ("vokhost_users_" + std::to_string(getpid()));
  std::string error;
  std::string hash = HashPassword("s3cret:with colon", &error);
  ASSERT_FALSE(hash.empty()) << error;
  EXPECT_EQ(hash.find("s3cret"), std::string::npos);
  ASSERT_TRUE(SetUserHash(file, "ann", hash, &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Authenticator auth(file, 60);
  EXPECT_TRUE(auth.HasUsers());
  std::string good = Basic("ann:s3cret:with colon");
  EXPECT_EQ(auth.Verify(&good), "ann");
  EXPECT_EQ(auth.Verify(&good), "ann");  // remembered
  std::string wrong = Basic("ann:nope");
  std::string unknown = Basic("bob:s3cret:with colon");
  std::string garbage = "Basic !!!";
  std::string other_scheme = "Bearer abc";
  for (const std::string* header : {&wrong, &unknown, &garbage, &other_scheme}) {
    EXPECT_FALSE(auth.Verify(header).has_value()) << *header;
  }
  EXPECT_FALSE(auth.Verify(nullptr).has_value());

  // A changed password ends the remembered login at once.
  ASSERT_TRUE(SetUserHash(file, "ann", HashPassword("new", &error), &error));
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
  EXPECT_FALSE(auth.Verify(&good).has_value());
  std::string fresh = Basic("ann:new");
  EXPECT_EQ(auth.Verify(&fresh), "ann");
  fs::remove(file);
  EXPECT_FALSE(SetUserHash(file, "a:b", hash, &error));
}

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
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.headers = c.headers;
    EXPECT_EQ(IsCrossSite(request), c.cross)
        << c.headers.back().first << ": " << c.headers.back().second;
  }
}

}  // namespace
}  // namespace vokhost
