// Combined log format writer.
#include "http/access_log.h"

#include <unistd.h>

#include <ctime>

namespace vokhost {

namespace {

// Builds one log line per entry and hands it to the file in a single write. The entry's texts pass
// through AppendEscaped, which puts a backslash before quotes and backslashes and turns control
// and non-ASCII bytes into \x and two hex digits, so a newline becomes \x0a and cannot start a
// second line. The formatted time is cached per thread and redone when the second changes.
void AppendEscaped(std::string_view text, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      *out += "\\x";
      // c is unsigned, so both indexes stay within 0 to 15: byte 0xE9 gives e, then 9.
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

std::string FormatAccessLine(const AccessEntry& entry, std::time_t when) {
  // localtime_r takes a process-wide lock; format each second once per thread.
  thread_local std::time_t cached_when = -1;
  thread_local char time_text[64];
  if (when != cached_when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    std::strftime(time_text, sizeof time_text, "[%d/%b/%Y:%H:%M:%S %z]", &tm);
    cached_when = when;
  }
  std::string line;
  line.reserve(200);
  AppendEscaped(entry.remote_addr, &line);
  line += " - ";
  if (entry.user.empty()) {
    line += "-";
  } else {
    AppendEscaped(entry.user, &line);
  }
  line += " ";
  line += time_text;
  line += " \"";
  AppendEscaped(entry.method, &line);
  line += " ";
  AppendEscaped(entry.target, &line);
  line += " ";
  AppendEscaped(entry.protocol, &line);
  line += "\" " + std::to_string(entry.status) + " ";
  // The format writes a size of zero as a dash.
  line += entry.bytes == 0 ? std::string("-") : std::to_string(entry.bytes);
  line += " \"";
  if (entry.referer.empty()) {
    line += "-";
  } else {
    AppendEscaped(entry.referer, &line);
  }
  line += "\" \"";
  if (entry.user_agent.empty()) {
    line += "-";
  } else {
    AppendEscaped(entry.user_agent, &line);
  }
  line += "\"\n";
  return line;
}

void AccessLog::Write(const AccessEntry& entry) {
  std::string line = FormatAccessLine(entry, std::time(nullptr));
  int fd = file_.fd();
  // Without an open descriptor the entry is dropped.
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;  // a full disk must not stop the server
}

}  // namespace vokhost
