// The pages of the requests that the HTTP server refuses itself, before the
// site sees them (a head or body too large, too slow, a body without its
// length, no room for a body), each naming the limit it keeps.
#ifndef VOKHOST_HTTP_REFUSAL_PAGE_H_
#define VOKHOST_HTTP_REFUSAL_PAGE_H_

#include <cstdint>
#include <string>

#include "config/config.h"
#include "http/http_types.h"

namespace vokhost {

// Seconds a client refused for want of room is asked to wait (Retry-After).
inline constexpr int kBusyRetrySeconds = 5;

// The message page for status (400, 408, 411, 413, 431 or 503; others are
// answered as 413) under limits, with "Connection: close", and for 503 a
// Retry-After.
HttpResponse RefusalPage(int status, const Limits& limits);

// bytes as a person reads them: "8 MB", "16 KB", "1,500 bytes".
std::string SizeText(uint64_t bytes);

}  // namespace vokhost

#endif  // VOKHOST_HTTP_REFUSAL_PAGE_H_
