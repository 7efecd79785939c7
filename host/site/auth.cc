// Basic-login verification, the users file and the cross-site test.
#include "site/auth.h"

#include <crypt.h>
#include <fcntl.h>
#include <nettle/hmac.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "util/host_log.h"
#include "util/task_pool.h"

namespace vokhost {

namespace fs = std::filesystem;

namespace {

// Password checks queued or running at once; more are answered busy. The
// last kReservedChecks are kept for names that logged in before from the
// same address, and no client group has more than kChecksPerGroup, so that a
// flood from many addresses leaves room for the owners.
constexpr size_t kMaxQueuedChecks = 64;
// Leaves 64 - 16 = 48 places for names not known from their address; TakeCheck applies the split.
constexpr size_t kReservedChecks = 16;
// A group with four checks waiting gets its fifth refused, however empty the queue is.
constexpr int kChecksPerGroup = 4;

// Differences are gathered over the full length instead of stopping at the first, so the time
// taken does not tell how much of a hash matched. Only a difference in length returns early.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned because tolower is undefined for negative char values, which bytes
  // above 0x7F can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The authority ("host:port") of an absolute URL, lower-cased; empty when
// the text is not one.
std::string Authority(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // The authority ends at the path, query or fragment, or at the end of the text. What stands
  // before an '@' is user information and is dropped: after the scheme, "user@Host:8080/a" gives
  // "host:8080".
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  return Lower(authority);
}

// Empty names are skipped, so "a,,b," gives a and b.
std::vector<std::string> SplitGroups(std::string_view text) {
  std::vector<std::string> groups;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view group = text.substr(0, comma);
    if (!group.empty()) groups.emplace_back(group);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return groups;
}

// The inverse of SplitGroups. The comma depends on out being non-empty, which works because group
// names are never empty.
std::string JoinGroups(const std::vector<std::string>& groups) {
  std::string out;
  for (const std::string& group : groups) out += (out.empty() ? "" : ",") + group;
  return out;
}

// One line of the users file: "user:hash" or "user:hash:groups". crypt(3)
// hashes never hold ':'.
struct UserLine {
  std::string user;
  std::string hash;
  std::vector<std::string> groups;
};

// Gives nothing for blank lines, '#' comments and lines without a name before a ':'. UpdateUser
// and RemoveUser rely on this to copy such lines unchanged.
std::optional<UserLine> ParseUserLine(std::string_view line) {
  // getline leaves the '\r' of a CRLF file, which would otherwise become part of the hash or the
  // last group.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return std::nullopt;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UserLine parsed;
  parsed.user = std::string(line.substr(0, colon));
  // "bob:HASH:a,b" splits at the second ':' into the hash and the groups. Without a second ':' the
  // hash runs to the end of the line and the groups stay empty.
  std::string_view rest = line.substr(colon + 1);
  size_t second = rest.find(':');
  parsed.hash = std::string(rest.substr(0, second));
  if (second != std::string_view::npos) parsed.groups = SplitGroups(rest.substr(second + 1));
  return parsed;
}

// crypt(3) of password under setting (a hash or a salt setting); empty when
// crypt refuses.
std::string Crypt(const std::string& password, const std::string& setting) {
  // crypt_data is large, so it lives on the heap rather than on a worker's stack.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* result = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  // A result that starts with '*' is crypt's mark for failure. The text is copied here because
  // result points into *data, which is cleared next.
  std::string hash = result != nullptr && result[0] != '*' ? result : "";
  std::memset(data.get(), 0, sizeof(crypt_data));
  return hash;
}

std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Padding is optional, but any character outside the standard alphabet, white space included,
// makes the whole text invalid.
std::optional<std::string> DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Without padding, a remainder of one character carries only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  // Each character adds 6 bits and a byte is taken once 8 are there. "TWE" has the values 19, 22,
  // 4: after two characters 12 bits give 'M' with 4 left over, after the third 10 bits give 'a',
  // and the last 2 bits are dropped. Old bits stay in buffer, and the mask cuts them off.
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// At least one thread is made even if check_threads is zero or negative, since a queued check
// would otherwise never run. The pool's queue has the same bound as TakeCheck.
Authenticator::Authenticator(fs::path users_file, int cache_seconds, HostLog* log,
                             int check_threads, db::Engine* shared)
    : users_file_(std::move(users_file)),
      cache_time_(cache_seconds),
      log_(log),
      throttle_(shared),
      checks_(std::make_unique<TaskPool>(std::max(1, check_threads), kMaxQueuedChecks)) {
  if (getrandom(key_, sizeof key_, 0) != static_cast<ssize_t>(sizeof key_)) {
    // Without a random key the cache would be keyed predictably; use none.
    cache_time_ = std::chrono::seconds(0);
    std::memset(key_, 0, sizeof key_);
  }
}

// Defined here, where TaskPool is a complete type, as destroying checks_ needs.
Authenticator::~Authenticator() = default;

// Callers hold mutex_. The file's time decides whether it is read again, so edits made by another
// process take effect at the next login.
void Authenticator::ReloadIfChanged() {
  std::error_code ec;
  fs::file_time_type time = fs::last_write_time(users_file_, ec);
  // If the file cannot be examined, no account is left, so nobody can log in. Clearing loaded_
  // makes a file that comes back be read again even if its time is the old one.
  if (ec) {
    users_.clear();
    loaded_ = false;
    return;
  }
  if (loaded_ && time == loaded_time_) return;
  users_.clear();
  std::ifstream in(users_file_);
  std::string line;
  while (std::getline(in, line)) {
    if (std::optional<UserLine> parsed = ParseUserLine(line)) {
      // When a name occurs twice, the first line counts, since emplace leaves an existing entry
      // alone.
      users_.emplace(parsed->user, Account{parsed->hash, parsed->groups});
    }
  }
  // The time was taken before reading, so a change made during the read shows up as a newer time
  // at the next call.
  loaded_time_ = time;
  loaded_ = true;
}

// Forces a read even when the file's time has not moved, and forgets the remembered logins, so
// that each client's next login is checked against its hash again.
void Authenticator::Reload() {
  MutexLock lock(&mutex_);
  loaded_ = false;
  remembered_.clear();
  ReloadIfChanged();
}

bool Authenticator::HasUsers() {
  MutexLock lock(&mutex_);
  ReloadIfChanged();
  return !users_.empty();
}

// The first half of a login, without the slow hash for known names. True means that *login is
// final: no usable credentials, a remembered login or one held back. False means that *attempt is
// filled and the caller must finish it, through Check or, when there is no room, through
// throttle_.Busy.
bool Authenticator::Prepare(const std::string* authorization, std::string_view client_address,
                            Login* login, Attempt* attempt) {
  *login = Login();
  if (authorization == nullptr) return true;
  std::string_view header = *authorization;
  // The scheme name is compared without regard to case. Other schemes and malformed credentials
  // count as no login rather than as a failed one, so they do not reach the throttle.
  if (header.size() < 6 || Lower(header.substr(0, 6)) != "basic ") return true;
  std::string_view encoded = header.substr(6);
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  std::optional<std::string> decoded = DecodeBase64(encoded);
  if (!decoded) return true;
  // The first ':' ends the name, so a password may contain more of them.
  size_t colon = decoded->find(':');
  if (colon == std::string::npos) return true;

  // Remembered logins are keyed by an HMAC of the credentials under this process's key, so the
  // table does not hold the password itself. It is computed before the lock is taken.
  unsigned char digest[SHA256_DIGEST_SIZE];
  hmac_sha256_ctx hmac;
  hmac_sha256_set_key(&hmac, sizeof key_, key_);
  hmac_sha256_update(&hmac, encoded.size(), reinterpret_cast<const uint8_t*>(encoded.data()));
  hmac_sha256_digest(&hmac, sizeof digest, digest);
  std::string cache_key(reinterpret_cast<char*>(digest), sizeof digest);

  MutexLock lock(&mutex_);
  ReloadIfChanged();
  auto it = remembered_.find(cache_key);
  if (it != remembered_.end()) {
    auto current = users_.find(it->second.user);
    // A remembered login holds only while the account still has the hash it was checked against. A
    // changed password or a removed user therefore ends it before its expiry, and the groups come
    // from the current account, not from the time of the check.
    if (it->second.expiry > std::chrono::steady_clock::now() && current != users_.end() &&
        current->second.hash == it->second.hash) {
      login->result = Login::Result::kVerified;
      login->user = it->second.user;
      login->groups = current->second.groups;
      return true;
    }
    remembered_.erase(it);
  }
  std::string user = decoded->substr(0, colon);
  // A positive result is the number of seconds to wait, and the password is then not checked at
  // all, not even a right one.
  int wait = throttle_.Begin(client_address, user, std::chrono::steady_clock::now());
  if (wait > 0) {
    login->result = Login::Result::kHeldBack;
    login->retry_after_seconds = wait;
    return true;
  }
  attempt->cache_key = std::move(cache_key);
  attempt->address = std::string(client_address);
  attempt->user = std::move(user);
  attempt->password = decoded->substr(colon + 1);
  std::fill(decoded->begin(), decoded->end(), '\0');
  auto found = users_.find(attempt->user);
  attempt->known = found != users_.end();
  if (attempt->known) {
    attempt->hash = found->second.hash;
  } else if (!users_.empty()) {
    // Another user's hash costs exactly what this one's would; the answer is
    // ignored.
    attempt->hash = users_.begin()->second.hash;
  } else {
    // Reached only when there are no accounts at all. The hash is made once and kept. Knowing its
    // phrase gains nothing, because Check refuses whenever attempt->known is false.
    if (stand_in_hash_.empty()) {
      std::string ignored;
      stand_in_hash_ = HashPassword("stand-in for unknown users", &ignored);
    }
    attempt->hash = stand_in_hash_;
  }
  return false;
}

// The second half of a login. The hash is computed before mutex_ is taken, so slow checks can run
// side by side and do not hold up remembered logins.
Login Authenticator::Check(Attempt* attempt) {
  std::string result = Crypt(attempt->password, attempt->hash);
  std::fill(attempt->password.begin(), attempt->password.end(), '\0');
  // All three conditions matter: the hash of an unknown name is borrowed from elsewhere, and an
  // empty result means that crypt refused.
  bool ok = attempt->known && !result.empty() && ConstantTimeEquals(result, attempt->hash);
  std::vector<std::string> episodes;
  Login login;
  {
    MutexLock lock(&mutex_);
    throttle_.Finish(attempt->address, attempt->user, attempt->known, ok,
                     std::chrono::steady_clock::now(), &episodes);
    // The users file may have been reloaded during the hashing, so the account must still exist
    // with the very hash that was checked.
    auto current = users_.find(attempt->user);
    if (ok && current != users_.end() && current->second.hash == attempt->hash) {
      login.result = Login::Result::kVerified;
      login.user = attempt->user;
      login.groups = current->second.groups;
      // A cache time of zero turns remembering off, which is also what the constructor sets when
      // it gets no random key.
      if (cache_time_.count() > 0) {
        // The table is emptied as a whole rather than by age. That bounds its size, and the only
        // cost is that each client's next login is hashed again.
        if (remembered_.size() > 1024) remembered_.clear();
        remembered_[attempt->cache_key] = {attempt->user, attempt->hash,
                                           std::chrono::steady_clock::now() + cache_time_};
      }
    } else {
      login.result = Login::Result::kRefused;
    }
  }
  // Written after mutex_ is released, so a slow log does not hold up other logins.
  if (log_ != nullptr) {
    for (const std::string& line : episodes) log_->Write("vokhost", line);
  }
  return login;
}

// Hashes on the caller's thread and takes no place among the queued checks, so it never answers
// kBusy.
Login Authenticator::Verify(const std::string* authorization, std::string_view client_address) {
  Login login;
  Attempt attempt;
  if (Prepare(authorization, client_address, &login, &attempt)) return login;
  return Check(&attempt);
}

// Takes a place in the queue, to be given back with ReleaseCheck. With 48 checks waiting an
// unknown name is refused, while a known one is still admitted up to 64.
bool Authenticator::TakeCheck(const std::string& group, bool known) {
  MutexLock lock(&mutex_);
  size_t limit = known ? kMaxQueuedChecks : kMaxQueuedChecks - kReservedChecks;
  // Looking the group up creates its entry, so a refusal removes it again if it is still zero;
  // otherwise refused clients would make the map grow.
  int& mine = checks_by_group_[group];
  if (checks_waiting_ >= limit || mine >= kChecksPerGroup) {
    if (mine == 0) checks_by_group_.erase(group);
    return false;
  }
  ++checks_waiting_;
  ++mine;
  return true;
}

// Must run exactly once for each TakeCheck that returned true. A group's entry goes with its last
// check, so the map holds only groups that have checks waiting.
void Authenticator::ReleaseCheck(const std::string& group) {
  MutexLock lock(&mutex_);
  --checks_waiting_;
  auto it = checks_by_group_.find(group);
  if (it != checks_by_group_.end() && --it->second <= 0) checks_by_group_.erase(it);
}

// True means that *login is final and done is not called. False means that done gets the result
// later, on a thread of the pool.
bool Authenticator::VerifyAsync(const std::string* authorization, std::string_view client_address,
                                Login* login, std::function<void(Login)> done) {
  // Shared because the queued task outlives this call, while a refused attempt is still needed
  // below for the throttle.
  auto attempt = std::make_shared<Attempt>();
  if (Prepare(authorization, client_address, login, attempt.get())) return true;
  auto now = std::chrono::steady_clock::now();
  std::string group = ClientGroup(attempt->address);
  if (TakeCheck(group, throttle_.Known(attempt->address, attempt->user, now))) {
    bool queued = checks_->Submit([this, attempt, group, done = std::move(done)] {
      // The place is given back before done runs, so a slow answer does not keep other logins out.
      Login checked = Check(attempt.get());
      ReleaseCheck(group);
      done(std::move(checked));
    });
    if (queued) return false;
    // The pool did not take the task, so the place is returned here and the login is answered as
    // busy.
    ReleaseCheck(group);
  }
  std::vector<std::string> episodes;
  // Prepare has already begun this attempt with the throttle. Since Check will not run to finish
  // it, Busy closes it without a verdict on the password.
  throttle_.Busy(attempt->address, attempt->user, now, &episodes);
  if (log_ != nullptr) {
    for (const std::string& line : episodes) log_->Write("vokhost", line);
  }
  std::fill(attempt->password.begin(), attempt->password.end(), '\0');
  *login = Login();
  login->result = Login::Result::kBusy;
  login->retry_after_seconds = 1;
  return true;
}

// Judges by the headers a browser adds. A request with none of them counts as not cross-site,
// while one that names an origin must match the Host header, port included.
bool IsCrossSite(const HttpRequest& request) {
  const std::string* host = request.Header("host");
  // Without a Host header own is empty, and then any Origin or Referer makes the request
  // cross-site.
  std::string own = host ? Lower(Trim(*host)) : std::string();
  std::string first_origin;
  // Walks all headers instead of looking up one of each, so a repeated header cannot hide a
  // foreign value behind a matching one. The names are compared in lower case.
  for (const auto& [name, raw] : request.headers) {
    std::string value = Trim(raw);
    if (name == "sec-fetch-site") {
      if (Lower(value) == "cross-site") return true;
    } else if (name == "origin" || name == "referer") {
      // Two different origins cannot both be this site.
      if (name == "origin") {
        if (!first_origin.empty() && first_origin != value) return true;
        first_origin = value;
      }
      std::string authority = Authority(value);
      // An origin without "://", such as "null", has no authority and counts as foreign.
      if (authority.empty() || authority != own) return true;
    }
  }
  return false;
}

// A ':' would end the name early in the users file and a line break would start another entry.
// Bytes from 0x80 up are allowed, and the limit counts bytes, not letters.
bool IsValidUserName(std::string_view user) {
  if (user.empty() || user.size() > 64) return false;
  return std::none_of(user.begin(), user.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return c == ':' || u <= 0x20 || u == 0x7F;
  });
}

// The narrow set leaves out ',' and ':', which separate groups and fields in the users file.
bool IsValidGroupName(std::string_view group) {
  if (group.empty() || group.size() > 64) return false;
  return std::all_of(group.begin(), group.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

std::string HashPassword(std::string_view password, std::string* error) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Tries yescrypt first and falls back to SHA-512 crypt where the library lacks it. The zero
  // count asks for the default cost, and the null pointer lets the library draw the random salt
  // itself.
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr &&
      crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    *error = "cannot make a salt for crypt(3)";
    return {};
  }
  std::string phrase(password);
  std::string hash = Crypt(phrase, setting);
  std::fill(phrase.begin(), phrase.end(), '\0');
  if (hash.empty()) *error = "crypt(3) failed";
  return hash;
}

namespace {

// Writes lines as the users file: a temporary file of mode 0600, synced,
// then renamed over it.
bool ReplaceUsersFile(const fs::path& file, const std::vector<std::string>& lines,
                      std::string* error) {
  // The temporary file lies in the same folder, so the rename stays within one file system and
  // replaces the old file in one step: a reader sees the old list or the new one.
  fs::path temp = file;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + temp.string() + ": " + std::strerror(errno);
    return false;
  }
  std::string content;
  for (const std::string& line : lines) content += line + "\n";
  // A short write counts as a failure. In the steps below ok stands last, so each call still runs
  // after an earlier failure and the descriptor is closed either way.
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // The mode given to open applies only to a file it creates; a leftover temporary file would keep
  // its own.
  ok = ::fchmod(fd, 0600) == 0 && ok;
  // Synced before the rename, so that a crash does not leave the new name on a file whose content
  // never reached the disk.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    *error = "cannot replace " + file.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Changes a login or adds one. An empty hash keeps the present password, and absent groups keep
// the present ones, while an empty list removes them all. *saved receives the groups as written.
bool UpdateUser(const fs::path& file, std::string_view user, std::string_view hash,
                const std::optional<std::vector<std::string>>& groups,
                std::vector<std::string>* saved, std::string* error) {
  if (!IsValidUserName(user)) {
    *error = "invalid user name (1-64 characters, no ':' or white space)";
    return false;
  }
  // All groups are checked before the file is read, so one bad name leaves everything as it was.
  if (groups) {
    for (const std::string& group : *groups) {
      if (!IsValidGroupName(group)) {
        *error = "invalid group name \"" + group + "\" (1-64 letters, digits, '-', '_', '.')";
        return false;
      }
    }
  }
  std::error_code ec;
  if (file.has_parent_path() && !fs::is_directory(file.parent_path(), ec)) {
    *error = "the folder " + file.parent_path().string() + " does not exist";
    return false;
  }
  std::vector<std::string> lines;
  bool found = false;
  bool any_user = false;
  {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      std::optional<UserLine> parsed = ParseUserLine(line);
      // Records whether the file holds any login at all, not just this one; that decides the
      // groups of a new login.
      any_user = any_user || parsed.has_value();
      // No break follows, so every line with this name is changed and duplicates cannot keep an
      // old password.
      if (parsed && parsed->user == user) {
        found = true;
        if (!hash.empty()) parsed->hash = std::string(hash);
        if (groups) parsed->groups = *groups;
        *saved = parsed->groups;
        line = parsed->user + ":" + parsed->hash;
        if (!parsed->groups.empty()) line += ":" + JoinGroups(parsed->groups);
      }
      lines.push_back(line);
    }
  }
  if (!found) {
    // A new login needs a password. Without groups given it gets none, except that the first login
    // in the file becomes "admin", so that someone can administer the site.
    if (hash.empty()) {
      *error = "no login " + std::string(user) + " in " + file.string();
      return false;
    }
    *saved = groups     ? *groups
             : any_user ? std::vector<std::string>{}
                        : std::vector<std::string>{"admin"};
    std::string line = std::string(user) + ":" + std::string(hash);
    if (!saved->empty()) line += ":" + JoinGroups(*saved);
    lines.push_back(line);
  }
  return ReplaceUsersFile(file, lines, error);
}

// Drops every line with this name and copies the others, comments included. A missing file reads
// as empty and ends in the "no login" error.
bool RemoveUser(const fs::path& file, std::string_view user, std::string* error) {
  std::vector<std::string> lines;
  bool found = false;
  {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      std::optional<UserLine> parsed = ParseUserLine(line);
      if (parsed && parsed->user == user) {
        found = true;
        continue;
      }
      lines.push_back(line);
    }
  }
  if (!found) {
    *error = "no login " + std::string(user) + " in " + file.string();
    return false;
  }
  return ReplaceUsersFile(file, lines, error);
}

// A missing file is a valid empty list, while one that exists but cannot be opened is an error.
// Only names and groups are handed out, not the hashes.
bool ListUserFile(const fs::path& file, std::vector<UserEntry>* users, std::string* error) {
  users->clear();
  std::error_code ec;
  if (!fs::exists(file, ec)) return true;
  std::ifstream in(file);
  if (!in) {
    *error = "cannot read " + file.string();
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (std::optional<UserLine> parsed = ParseUserLine(line)) {
      users->push_back({parsed->user, parsed->groups});
    }
  }
  return true;
}

}  // namespace vokhost
