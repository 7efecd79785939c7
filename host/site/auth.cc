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

namespace vokhost {

namespace fs = std::filesystem;

namespace {

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string Lower(std::string_view s) {
  std::string out(s);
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
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  return Lower(authority);
}

std::map<std::string, std::string> ReadUsers(const fs::path& file) {
  std::map<std::string, std::string> users;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    users.emplace(line.substr(0, colon), line.substr(colon + 1));
  }
  return users;
}

}  // namespace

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
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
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

Authenticator::Authenticator(fs::path users_file, int cache_seconds)
    : users_file_(std::move(users_file)), cache_time_(cache_seconds) {
  if (getrandom(key_, sizeof key_, 0) != static_cast<ssize_t>(sizeof key_)) {
    // Without a random key the cache would be keyed predictably; use none.
    cache_time_ = std::chrono::seconds(0);
    std::memset(key_, 0, sizeof key_);
  }
}

void Authenticator::ReloadIfChanged() {
  std::error_code ec;
  fs::file_time_type time = fs::last_write_time(users_file_, ec);
  if (ec) {
    users_.clear();
    loaded_ = false;
    return;
  }
  if (loaded_ && time == loaded_time_) return;
  users_ = ReadUsers(users_file_);
  loaded_time_ = time;
  loaded_ = true;
}

void Authenticator::Reload() {
  std::lock_guard<std::mutex> lock(mutex_);
  loaded_ = false;
  remembered_.clear();
  ReloadIfChanged();
}

bool Authenticator::HasUsers() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReloadIfChanged();
  return !users_.empty();
}

std::optional<std::string> Authenticator::Verify(const std::string* authorization) {
  if (authorization == nullptr) return std::nullopt;
  std::string_view header = *authorization;
  if (header.size() < 6 || Lower(header.substr(0, 6)) != "basic ") return std::nullopt;
  std::string_view encoded = header.substr(6);
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);

  unsigned char digest[SHA256_DIGEST_SIZE];
  hmac_sha256_ctx hmac;
  hmac_sha256_set_key(&hmac, sizeof key_, key_);
  hmac_sha256_update(&hmac, encoded.size(), reinterpret_cast<const uint8_t*>(encoded.data()));
  hmac_sha256_digest(&hmac, sizeof digest, digest);
  std::string cache_key(reinterpret_cast<char*>(digest), sizeof digest);

  std::string user;
  std::string hash;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ReloadIfChanged();
    auto now = std::chrono::steady_clock::now();
    auto it = remembered_.find(cache_key);
    if (it != remembered_.end()) {
      auto current = users_.find(it->second.user);
      if (it->second.expiry > now && current != users_.end() &&
          current->second == it->second.hash) {
        return it->second.user;
      }
      remembered_.erase(it);
    }
    std::optional<std::string> decoded = DecodeBase64(encoded);
    if (!decoded) return std::nullopt;
    size_t colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    user = decoded->substr(0, colon);
    auto found = users_.find(user);
    if (found == users_.end()) return std::nullopt;
    hash = found->second;
    std::string password = decoded->substr(colon + 1);
    // crypt() is slow on purpose; run it without holding the lock.
    mutex_.unlock();
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* result = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
    std::fill(password.begin(), password.end(), '\0');
    bool ok = result != nullptr && result[0] != '*' && ConstantTimeEquals(result, hash);
    std::memset(data.get(), 0, sizeof(crypt_data));
    mutex_.lock();
    if (!ok) return std::nullopt;
    if (cache_time_.count() > 0) {
      if (remembered_.size() > 1024) remembered_.clear();
      remembered_[cache_key] = {user, hash, std::chrono::steady_clock::now() + cache_time_};
    }
  }
  return user;
}

bool IsCrossSite(const HttpRequest& request) {
  if (const std::string* site = request.Header("sec-fetch-site")) {
    if (Lower(*site) == "cross-site") return true;
  }
  const std::string* host = request.Header("host");
  std::string own = host ? Lower(*host) : std::string();
  for (const char* name : {"origin", "referer"}) {
    const std::string* value = request.Header(name);
    if (value == nullptr) continue;
    std::string authority = Authority(*value);
    if (authority.empty() || authority != own) return true;
  }
  return false;
}

bool IsValidUserName(std::string_view user) {
  if (user.empty() || user.size() > 64) return false;
  return std::none_of(user.begin(), user.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return c == ':' || u <= 0x20 || u == 0x7F;
  });
}

std::string HashPassword(std::string_view password, std::string* error) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr &&
      crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    *error = "cannot make a salt for crypt(3)";
    return {};
  }
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  std::string phrase(password);
  const char* result = crypt_rn(phrase.c_str(), setting, data.get(), sizeof(crypt_data));
  std::fill(phrase.begin(), phrase.end(), '\0');
  if (result == nullptr || result[0] == '*') {
    *error = "crypt(3) failed";
    return {};
  }
  std::string hash(result);
  std::memset(data.get(), 0, sizeof(crypt_data));
  return hash;
}

bool SetUserHash(const fs::path& file, std::string_view user, std::string_view hash,
                 std::string* error) {
  if (!IsValidUserName(user)) {
    *error = "invalid user name (1-64 characters, no ':' or white space)";
    return false;
  }
  std::vector<std::string> lines;
  bool replaced = false;
  {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      size_t colon = line.find(':');
      if (colon != std::string::npos && std::string_view(line).substr(0, colon) == user) {
        line = std::string(user) + ":" + std::string(hash);
        replaced = true;
      }
      lines.push_back(line);
    }
  }
  if (!replaced) lines.push_back(std::string(user) + ":" + std::string(hash));
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  fs::path temp = file;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + temp.string() + ": " + std::strerror(errno);
    return false;
  }
  std::string content;
  for (const std::string& line : lines) content += line + "\n";
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ok = ::fchmod(fd, 0600) == 0 && ok;
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    *error = "cannot replace " + file.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace vokhost
