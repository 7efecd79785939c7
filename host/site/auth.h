// Logins for protected paths: HTTP Basic credentials checked against a users
// file of crypt(3) hashes, and the cross-site check.
#ifndef VOKHOST_SITE_AUTH_H_
#define VOKHOST_SITE_AUTH_H_

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/http_types.h"

namespace vokhost {

// Thread-safe. The users file is read again whenever it changes. A verified
// login is remembered for cache_seconds under an HMAC of the credentials
// with a key drawn at start-up, so neither the password nor a fast hash of it
// is kept; a remembered login is dropped as soon as the user's hash changes.
class Authenticator {
 public:
  Authenticator(std::filesystem::path users_file, int cache_seconds);

  // Returns the user's name iff authorization holds Basic credentials whose
  // password matches the user's hash.
  std::optional<std::string> Verify(const std::string* authorization);

  // True iff the users file names at least one user.
  bool HasUsers();

  // Reads the users file now and forgets every remembered login.
  void Reload();

 private:
  void ReloadIfChanged();  // mutex_ held

  struct Remembered {
    std::string user;
    std::string hash;
    std::chrono::steady_clock::time_point expiry;
  };

  std::filesystem::path users_file_;
  std::chrono::seconds cache_time_;
  std::mutex mutex_;
  std::filesystem::file_time_type loaded_time_{};
  bool loaded_ = false;
  std::map<std::string, std::string> users_;  // user -> hash
  std::unordered_map<std::string, Remembered> remembered_;
  unsigned char key_[32];
};

// True iff the browser marks the request as made from another site:
// Sec-Fetch-Site: cross-site, or an Origin or Referer naming another host
// than the request's Host.
bool IsCrossSite(const HttpRequest& request);

// Returns a crypt(3) hash of password (yescrypt, or SHA-512 crypt where
// yescrypt is missing); empty with a reason in *error on failure.
std::string HashPassword(std::string_view password, std::string* error);

// Sets user's hash in the users file, adding the user when new. The file is
// replaced atomically with mode 0600. Returns false with a reason.
bool SetUserHash(const std::filesystem::path& file, std::string_view user, std::string_view hash,
                 std::string* error);

// True iff user is a valid login name: 1 to 64 characters, no ':', no
// control characters, no white space.
bool IsValidUserName(std::string_view user);

// Decodes standard Base64; nullopt when malformed.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace vokhost

#endif  // VOKHOST_SITE_AUTH_H_
