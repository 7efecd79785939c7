// Logins for protected paths: HTTP Basic credentials checked against a users
// file of crypt(3) hashes and groups, and the cross-site check.
#ifndef VOKHOST_SITE_AUTH_H_
#define VOKHOST_SITE_AUTH_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/http_types.h"
#include "site/login_throttle.h"
#include "util/mutex.h"

namespace vokhost {

class HostLog;
class TaskPool;

// The outcome of checking a request's Basic credentials.
struct Login {
  enum class Result {
    kNone,      // no credentials, or not Basic ones
    kRefused,   // unknown user or wrong password
    kVerified,  // user and groups hold the login
    kHeldBack,  // too many failures from this address or for this user
    kBusy,      // too many checks waiting already
  };
  Result result = Result::kNone;
  std::string user;
  std::vector<std::string> groups;
  int retry_after_seconds = 0;  // kHeldBack, kBusy
};

// Thread-safe. The users file is read again whenever it changes; each line
// is "user:hash" or "user:hash:group,group". A verified login is remembered
// for cache_seconds under an HMAC of the credentials with a key drawn at
// start-up, so neither the password nor a fast hash of it is kept; a
// remembered login is dropped as soon as the user's hash changes, and its
// groups are always the file's current ones. An unknown user's password is
// checked against another user's hash (or a made-up one), so it costs what a
// wrong password costs; failed logins are held back per client address and
// per user (LoginThrottle), and each episode is written once to log. The
// queue of checks is shared between client groups (see ClientGroup), with
// room kept for logins known from their address; a busy answer counts as a
// failure of its address.
class Authenticator {
 public:
  // log may be null. Password checks that VerifyAsync queues run on
  // check_threads threads of their own. shared: the store of the host's own
  // state that several hosts share, where failed logins are counted too
  // (null: in memory only).
  Authenticator(std::filesystem::path users_file, int cache_seconds, HostLog* log,
                int check_threads, db::Engine* shared = nullptr);
  ~Authenticator();

  // Checks authorization (the Authorization header, or null) of a request
  // from client_address on the calling thread.
  Login Verify(const std::string* authorization, std::string_view client_address);

  // Like Verify, but never hashes a password on the calling thread: returns
  // true with *login filled when the answer needs no hashing (no or
  // malformed credentials, a remembered login, a held-back client, a full
  // queue); otherwise queues the check and returns false, and done(login) is
  // called once, on a checking thread.
  bool VerifyAsync(const std::string* authorization, std::string_view client_address, Login* login,
                   std::function<void(Login)> done);

  // True iff the users file names at least one user.
  bool HasUsers();

  // Reads the users file now and forgets every remembered login.
  void Reload();

 private:
  struct Account {
    std::string hash;
    std::vector<std::string> groups;
  };
  struct Remembered {
    std::string user;
    std::string hash;
    std::chrono::steady_clock::time_point expiry;
  };
  // A login that needs its password hashed.
  struct Attempt {
    std::string cache_key;
    std::string address;
    std::string user;
    std::string password;
    std::string hash;  // the user's, or a stand-in of equal cost
    bool known = false;
  };

  void ReloadIfChanged() REQUIRES(mutex_);
  // Decides what it can without hashing: true with *login, or false with
  // *attempt to check. Takes mutex_.
  bool Prepare(const std::string* authorization, std::string_view client_address, Login* login,
               Attempt* attempt) EXCLUDES(mutex_);
  // Hashes the attempt's password (without the lock) and records the outcome.
  Login Check(Attempt* attempt) EXCLUDES(mutex_);
  // True iff a check from client group may be queued now (known: its user
  // logged in from there before), counting it; each true needs one
  // ReleaseCheck. Take mutex_.
  bool TakeCheck(const std::string& group, bool known) EXCLUDES(mutex_);
  void ReleaseCheck(const std::string& group) EXCLUDES(mutex_);

  std::filesystem::path users_file_;
  std::chrono::seconds cache_time_;
  HostLog* log_;
  Mutex mutex_;
  std::filesystem::file_time_type loaded_time_ GUARDED_BY(mutex_){};
  bool loaded_ GUARDED_BY(mutex_) = false;
  std::map<std::string, Account> users_ GUARDED_BY(mutex_);
  // For unknown users when the file has none.
  std::string stand_in_hash_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, Remembered> remembered_ GUARDED_BY(mutex_);
  unsigned char key_[32];
  LoginThrottle throttle_;
  size_t checks_waiting_ GUARDED_BY(mutex_) = 0;  // queued or running
  // The same per client group.
  std::unordered_map<std::string, int> checks_by_group_ GUARDED_BY(mutex_);
  std::unique_ptr<TaskPool> checks_;  // last: its threads stop first
};

// True iff the browser marks the request as made from another site:
// Sec-Fetch-Site: cross-site, or an Origin or Referer naming another host
// than the request's Host.
bool IsCrossSite(const HttpRequest& request);

// Returns a crypt(3) hash of password (yescrypt, or SHA-512 crypt where
// yescrypt is missing); empty with a reason in *error on failure.
std::string HashPassword(std::string_view password, std::string* error);

// Changes user's line in the users file: sets its hash unless hash is empty
// and its groups when groups is given. A new user needs a hash; it joins
// groups, or "admin" when groups is not given and the file has no login yet
// (the first login is the administrator). The file's folder must exist; the
// file is replaced atomically with mode 0600. On success *saved holds the
// user's groups; otherwise false with a reason.
bool UpdateUser(const std::filesystem::path& file, std::string_view user, std::string_view hash,
                const std::optional<std::vector<std::string>>& groups,
                std::vector<std::string>* saved, std::string* error);

// Removes user's line from the users file, replacing the file atomically as
// UpdateUser does; false with a reason when there is no such login or the
// file cannot be written.
bool RemoveUser(const std::filesystem::path& file, std::string_view user, std::string* error);

// A login of the users file and its groups.
struct UserEntry {
  std::string user;
  std::vector<std::string> groups;
};

// The logins of the users file in its order (none when it does not exist);
// false with a reason when it cannot be read.
bool ListUserFile(const std::filesystem::path& file, std::vector<UserEntry>* users,
                  std::string* error);

// True iff user is a valid login name: 1 to 64 characters, no ':', no
// control characters, no white space.
bool IsValidUserName(std::string_view user);

// True iff group is a valid group name: 1 to 64 letters, digits, '-', '_'
// or '.'.
bool IsValidGroupName(std::string_view group);

// Decodes standard Base64; nullopt when malformed.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace vokhost

#endif  // VOKHOST_SITE_AUTH_H_
