// Reading a module's whole HTTP response and its status codes.
#include "http/response_head.h"

#include "util/ascii.h"

namespace vokhost {

namespace {

// Splits a module's raw response into status, headers and body, passing on only headers that stay
// one line each and concern the message itself. ParseResponseHead first finds where the head ends,
// then takes the status, then filters the header lines in two passes, because a Connection header
// may name headers that came before it. A bad status line refuses the whole response, while a bad
// header line is merely skipped.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Names must arrive in lower case, because the comparison is exact.
bool IsHopByHop(std::string_view lower_name) {
  static const char* const kNames[] = {
      "connection", "keep-alive",    "proxy-authenticate", "proxy-authorization",
      "te",         "trailer",       "trailers",           "transfer-encoding",
      "upgrade",    "content-length"};
  for (const char* name : kNames) {
    if (lower_name == name) return true;
  }
  return false;
}

std::string_view TrimSpaces(std::string_view s, std::string_view spaces) {
  while (!s.empty() && spaces.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && spaces.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// The next line of *rest without its line end; *rest keeps what follows.
std::string_view NextLine(std::string_view* rest) {
  size_t next = rest->find('\n');
  std::string_view line = rest->substr(0, next);
  *rest = next == std::string_view::npos ? std::string_view() : rest->substr(next + 1);
  // One CR at most is taken off as part of the line end. Any other stays in the line, where
  // ParseResponseHead finds it and drops the header.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The lower-case names listed in a Connection header, appended to *names.
void AddConnectionNames(std::string_view value, std::vector<std::string>* names) {
  std::string list = LowerAscii(value);
  size_t start = 0;
  // Using <= lets a list that ends in a comma make one last round with an empty item. "close,
  // X-Secret ,,x-other" gives close, x-secret and x-other.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view item = std::string_view(list).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    item = TrimSpaces(item, " ");
    if (!item.empty()) names->emplace_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

}  // namespace

bool ParseStatusCode(std::string_view digits, int* status) {
  // With the length fixed at three, value cannot go above 999, so it needs no overflow check.
  if (digits.size() != 3) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 200 || value > 599) return false;
  *status = value;
  return true;
}

bool ParseResponseHead(std::string_view text, ResponseHead* head) {
  // A CRLF blank line is looked for first; a bare LF one counts only when the text has none.
  size_t head_end = text.find("\r\n\r\n");
  size_t body_start = head_end == std::string_view::npos ? head_end : head_end + 4;
  if (head_end == std::string_view::npos) {
    head_end = text.find("\n\n");
    body_start = head_end == std::string_view::npos ? text.size() : head_end + 2;
    if (head_end == std::string_view::npos) head_end = text.size();
  }
  // The head is cut off before any line is read, so body text is not taken for headers.
  std::string_view rest = text.substr(0, head_end);

  // HTTP/x.y NNN [reason]: the three characters after the first space.
  std::string_view status_line = NextLine(&rest);
  size_t space = status_line.find(' ');
  // substr may return fewer than three characters, or none when the space ends the line;
  // ParseStatusCode refuses both. A refusal leaves *head unchanged, and nothing after this point
  // fails.
  if (space == std::string_view::npos ||
      !ParseStatusCode(status_line.substr(space + 1, 3), &head->status)) {
    return false;
  }

  std::vector<std::string> connection_named;
  std::vector<std::pair<std::string, std::string>> headers;
  while (!rest.empty()) {
    std::string_view line = NextLine(&rest);
    // The checks below call front(), which needs a non-empty line.
    if (line.empty()) continue;
    // A folded line, a stray CR or a malformed name would let the value reach
    // the client as more than one header line.
    if (line.front() == ' ' || line.front() == '\t') continue;
    if (line.find('\r') != std::string_view::npos) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view name = line.substr(0, colon);
    bool valid = true;
    for (char c : name) valid = valid && IsTokenChar(c);
    if (!valid) continue;
    std::string_view value = TrimSpaces(line.substr(colon + 1), " \t");
    if (value.find('\0') != std::string_view::npos) continue;
    std::string lower = LowerAscii(name);
    // This must come before the hop-by-hop test, which drops the Connection header itself.
    if (lower == "connection") AddConnectionNames(value, &connection_named);
    if (IsHopByHop(lower)) continue;
    headers.emplace_back(std::string(name), std::string(value));
  }
  // Clearing removes headers left from an earlier use of the same ResponseHead.
  head->headers.clear();
  for (auto& [name, value] : headers) {
    std::string lower = LowerAscii(name);
    bool named = false;
    // Both sides are in lower case, so X-Other is dropped when Connection lists x-other.
    for (const std::string& c : connection_named) named = named || c == lower;
    if (!named) head->headers.emplace_back(std::move(name), std::move(value));
  }
  // The body is a view and not a copy, so the caller must keep text alive as long as head->body is
  // used.
  head->body = body_start < text.size() ? text.substr(body_start) : std::string_view();
  return true;
}

}  // namespace vokhost
