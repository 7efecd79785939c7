// The refusal pages of the HTTP server.
#include "http/refusal_page.h"

#include "http/message_page.h"

namespace vokhost {

namespace {

// Words the server's refusals from the configured limits, so that the text follows the
// configuration. RefusalPage picks the explanation by status and has MessagePage build the page,
// while Seconds, Grouped and SizeText turn the numbers into readable text.
std::string Seconds(int seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Inserts from the right, so the positions still to come stay valid: "1234567" becomes "1234,567"
// at i = 7, then "1,234,567" at i = 4, and i = 1 ends the loop.
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

}  // namespace

// Uses a larger unit only when it divides exactly, so a limit is never rounded: 1048576 gives "1
// MB", 1536 gives "1,536 bytes" and 0 gives "0 bytes".
std::string SizeText(uint64_t bytes) {
  constexpr uint64_t kKilo = 1024, kMega = 1024 * 1024;
  if (bytes >= kMega && bytes % kMega == 0) return Grouped(bytes / kMega) + " MB";
  if (bytes >= kKilo && bytes % kKilo == 0) return Grouped(bytes / kKilo) + " KB";
  return Grouped(bytes) + (bytes == 1 ? " byte" : " bytes");
}

HttpResponse RefusalPage(int status, const Limits& limits) {
  HttpResponse page;
  switch (status) {
    case 400:
      page = MessagePage(400, "Bad request",
                         "The request's transfer coding leaves its length unknown.");
      break;
    case 408:
      page = MessagePage(408, "Request timeout",
                         "The request took too long to arrive. This server waits " +
                             Seconds(limits.head_seconds) + " for a request's head and " +
                             Seconds(limits.request_seconds) + " for its body, which must come " +
                             "at " + SizeText(limits.body_min_rate) + " a second or faster.");
      break;
    case 411:
      page = MessagePage(411, "Length required",
                         "A request's body must come with its length (Content-Length).");
      break;
    case 431:
      page = MessagePage(431, "Request header fields too large",
                         "The request's head is larger than this server accepts: at most " +
                             SizeText(limits.header_bytes) + ".");
      break;
    case 503:
      page = MessagePage(503, "Server busy",
                         "The server holds as many request bodies as it takes at once (" +
                             SizeText(limits.body_budget_bytes) + " in all). Try again in " +
                             Seconds(kBusyRetrySeconds) + ".");
      page.headers.emplace_back("Retry-After", std::to_string(kBusyRetrySeconds));
      break;
    // The page then carries 413 itself, not the status passed in.
    default:
      page = MessagePage(413, "Content too large",
                         "The request's body is larger than this server accepts: at most " +
                             SizeText(limits.body_bytes) + ".");
  }
  // Added after the switch, since each case assigns a whole new page and would drop headers set
  // earlier.
  page.headers.emplace_back("Connection", "close");
  return page;
}

}  // namespace vokhost
