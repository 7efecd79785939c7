// Host log writer.
#include "util/host_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace vokhost {

HostLog::~HostLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool HostLog::Open(const std::filesystem::path& file, std::string* error) {
  std::FILE* f = std::fopen(file.c_str(), "a");
  if (f == nullptr) {
    *error = "cannot open log " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = f;
  path_ = file;
  return true;
}

bool HostLog::Reopen(std::string* error) {
  std::filesystem::path path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path = path_;
  }
  return path.empty() || Open(path, error);
}

void HostLog::Write(std::string_view source, std::string_view text) {
  std::string line =
      UtcTimestamp() + " [" + EscapeForLog(source) + "] " + EscapeForLog(text) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  std::FILE* target = file_ != nullptr ? file_ : stderr;
  std::fwrite(line.data(), 1, line.size(), target);
  std::fflush(target);
  if (echo_ && target != stderr) std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string EscapeForLog(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string UtcTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

}  // namespace vokhost
