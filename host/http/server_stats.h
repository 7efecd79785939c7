// Counters of the HTTP server, read by the host's metrics page. Relaxed
// atomics: each is a count on its own.
#ifndef VOKHOST_HTTP_SERVER_STATS_H_
#define VOKHOST_HTTP_SERVER_STATS_H_

#include <array>
#include <atomic>
#include <cstdint>

namespace vokhost {

struct ServerStats {
  static constexpr int kStatuses = 600;
  // Answers sent, by status code (100 to 599), the server's own included.
  std::array<std::atomic<uint64_t>, kStatuses> responses{};
  std::atomic<int64_t> open_connections{0};
  // Connections refused because the server was full, and those the server
  // closed: at a deadline with a 408, or quietly (idle ones).
  std::atomic<uint64_t> refused_connections{0};
  std::atomic<uint64_t> timed_out_connections{0};
  std::atomic<uint64_t> idle_closed_connections{0};
};

}  // namespace vokhost

#endif  // VOKHOST_HTTP_SERVER_STATS_H_
