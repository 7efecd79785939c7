// Reading an HTTP response that a module writes whole, head and body, as an
// action's answer, and the three-digit status codes modules send.
#ifndef VOKHOST_HTTP_RESPONSE_HEAD_H_
#define VOKHOST_HTTP_RESPONSE_HEAD_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vokhost {

// True iff digits is exactly three ASCII digits naming a status from 200 to
// 599 (a module may not answer 1xx); *status is then that number.
bool ParseStatusCode(std::string_view digits, int* status);

struct ResponseHead {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as written, in order
  std::string_view body;                                     // into the parsed text
};

// Reads "HTTP/x.y NNN reason", header lines and the body after the first
// blank line (CRLF or bare LF line ends; no blank line: no body). Headers
// the server sets itself or that could split into more lines are dropped:
// hop-by-hop headers and Content-Length, those the Connection header
// names, folded lines, names that are not tokens, values holding a CR or a
// NUL. Returns false when the status line has no status ParseStatusCode
// takes.
bool ParseResponseHead(std::string_view text, ResponseHead* head);

}  // namespace vokhost

#endif  // VOKHOST_HTTP_RESPONSE_HEAD_H_
