// The connection guard: keeps slow, idle and surplus connections, and the
// bodies of requests in flight, from starving the others. It follows every
// connection of the HTTP server through its states and closes those past
// their deadlines:
//
//      Admit, Opened
//            |
//            v        request line             head complete
//   +---> waiting ----------------> head -----------------------> body
//   |        |                       |                           /  |  \ no room in the
//   |        | (idle, or shed)       | (late, or shed)    refused/   |   \ body budget
//   |        v                       v                         v    |    v
//   |     closed <--------------- closed               refused <----+  refused
//   |                                                   (lingers)   | body in
//   +------------------------- Answered <------------- handling <---+
//
// The whole head must arrive within the head time, the body within the body
// time and never slower than the minimum rate once the head time has passed.
// The guard also holds the global connection limit and the one per client
// address (an IPv6 address counts by its /64). Near the global limit every
// new connection sheds one other: an idle keep-alive one first, then the
// oldest that has not sent a whole head (when it has had a second for it),
// then the slowest body (one that at its present pace would not arrive in
// time), then the oldest new one; and the head time shrinks, to a tenth at
// the limit, from half the limit on. Past the limit, with nothing to shed,
// new connections are refused.
//
// The body budget bounds the bytes that the bodies in flight may hold (each
// counts its declared length from its head until its answer is out). A new
// body past the budget first sheds slow bodies (that have gone on for a
// second), slowest first, and is refused when that does not make room;
// small bodies always go in.
//
// The HTTP library cannot do these itself, so the guard works beside it: it
// writes the 408 answer straight to the socket, at a moment the library is
// not writing (between answers or while it reads a body), and shuts the
// socket down, which makes the library close the connection.
//
// A connection the server refused before its body was in lingers: the
// library closes it as soon as the answer is out, and a socket closed with
// unread bytes resets the connection, so a client still sending its body
// would get a broken pipe instead of the answer. The guard keeps a second
// descriptor of the socket and reads and drops what arrives until the client
// closes its side or the linger time is up.
#ifndef VOKHOST_HTTP_CONNECTION_GUARD_H_
#define VOKHOST_HTTP_CONNECTION_GUARD_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/server_stats.h"
#include "util/ip_address.h"
#include "util/mutex.h"

namespace vokhost {

class ConnectionGuard {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    size_t max_connections = 2048;
    // Near the limit (from this many open connections) another connection
    // is shed for each new one.
    size_t evict_from = 1792;
    // Connections one client address (an IPv6 /64) may hold; 0: no limit.
    // Addresses in `unlimited` (trusted proxies) have none.
    size_t max_per_address = 64;
    std::vector<IpPrefix> unlimited;
    Clock::duration head_time = std::chrono::seconds(10);
    Clock::duration body_time = std::chrono::seconds(30);
    uint64_t body_min_rate = 1024;  // bytes per second, after head_time
    // The bytes that the bodies in flight may hold together; a body of at
    // most small_body bytes goes in regardless.
    uint64_t body_budget = 256 * 1024 * 1024;
    uint64_t small_body = 64 * 1024;
    // What a connection closed at a deadline is told: a whole HTTP answer,
    // asked for again at a sweep once a second (the site's look may change).
    std::function<std::string()> timeout_answer;
    // Where refusals and closes are counted; null: nowhere.
    ServerStats* stats = nullptr;
    // How long a refused connection lingers at most, how many may linger at
    // once (each holds a descriptor; past it one is closed at once), and how
    // many bytes of each are read and dropped per sweep.
    Clock::duration linger_time = std::chrono::seconds(5);
    size_t max_lingering = 64;
    size_t linger_bytes_per_sweep = 256 * 1024;
  };

  // The guard's view of the operating system, replaced in tests.
  class Sockets {
   public:
    virtual ~Sockets() = default;
    // The bytes the peer has sent on fd so far, if the system tells.
    virtual std::optional<uint64_t> BytesReceived(int fd) = 0;
    // Writes answer (when not empty; best effort, never blocking) and shuts
    // the socket down both ways. The descriptor stays open.
    virtual void ShutDown(int fd, std::string_view answer) = 0;
    // Another descriptor of fd's socket, open until Release; -1 when none.
    virtual int Duplicate(int fd) = 0;
    // Reads and drops up to max_bytes of what the peer has sent, never
    // blocking; false once the peer has closed its side or the socket failed.
    virtual bool Drain(int fd, size_t max_bytes) = 0;
    virtual void Release(int fd) = 0;
  };

  // The real sockets: TCP_INFO, shutdown(2), dup(2), recv(2) and close(2).
  static Sockets* SystemSockets();

  // now: the clock; tests pass their own.
  ConnectionGuard(const Options& options, Sockets* sockets,
                  std::function<Clock::time_point()> now = &Clock::now);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Sweeps every interval on a thread of its own until Stop(), which also
  // closes the lingering connections.
  void Start(Clock::duration interval);
  void Stop();

  struct Connection;

  // At accept, from the client address: false when its address holds its
  // limit, or when the server is full and nothing could be shed. Near the
  // limit it first sheds one connection (see above). Concurrent accepts may
  // pass the limits by the number of accepting threads.
  bool Admit(const IpAddress& client) EXCLUDES(mutex_);
  // The connection's life, as the server sees it. Opened and Closed bracket
  // it; Closed must come before the descriptor is closed (a refused
  // connection lingers from there).
  Connection* Opened(int fd, const IpAddress& client) EXCLUDES(mutex_);
  void Closed(Connection* connection) EXCLUDES(mutex_);
  // The request line has arrived (the head is under way).
  void HeadStarted(Connection* connection) EXCLUDES(mutex_);
  // The head is complete and a body of `length` bytes (0: none) follows.
  // kClosed when the guard has already closed the connection (the caller
  // must drop it); kNoRoom when the body budget has no room for it even
  // after shedding slow bodies (the caller refuses it).
  enum class BodyStart { kGo, kNoRoom, kClosed };
  BodyStart BodyStarted(Connection* connection, uint64_t length) EXCLUDES(mutex_);
  // Body bytes delivered; false when the guard has closed the connection.
  bool BodyBytes(Connection* connection, size_t bytes) EXCLUDES(mutex_);
  // The whole request is in and the server works on it: no deadline runs.
  // False as for BodyBytes.
  bool Handling(Connection* connection) EXCLUDES(mutex_);
  // The server answered early and drops the rest of the body: at the
  // deadline the connection is closed without another answer, and once
  // Closed it lingers.
  void Refused(Connection* connection) EXCLUDES(mutex_);
  // The answer has been sent; the connection waits for the next head.
  void Answered(Connection* connection) EXCLUDES(mutex_);

  // Closes every connection past its deadline, and drains the lingering
  // ones, releasing those whose client has closed or whose time is up.
  void Sweep() EXCLUDES(mutex_);

  // Open connections (for the status page and tests).
  size_t open() const EXCLUDES(mutex_);
  // Refused connections still lingering.
  size_t lingering() const EXCLUDES(linger_mutex_);
  // The body bytes the budget holds for bodies in flight.
  uint64_t reserved() const EXCLUDES(mutex_);

 private:
  enum class State { kWaiting, kHead, kBody, kRefused, kHandling };

  void Close(Connection* connection, bool answer) REQUIRES(mutex_);
  void Unreserve(Connection* connection) REQUIRES(mutex_);
  bool ShedOne(Clock::time_point now) REQUIRES(mutex_);
  // Closes the slowest body that would not arrive in time at its present
  // pace; false when there is none.
  bool ShedSlowBody(Clock::time_point now) REQUIRES(mutex_);
  // Closes slow large bodies, slowest first, until a new body of length
  // fits the budget; false (closing none) when they would not make room.
  bool MakeRoom(uint64_t length, Clock::time_point now) REQUIRES(mutex_);
  // Returns true iff the body has gone on for `grace` and would not arrive
  // in time at its present pace, in bytes a second (Pace).
  bool Slow(const Connection& connection, Clock::time_point now, Clock::duration grace) const
      REQUIRES(mutex_);
  static double Pace(const Connection& connection, Clock::time_point now);
  Clock::duration HeadTime() const REQUIRES(mutex_);
  void SweepOne(Connection* connection, Clock::time_point now, Clock::duration head_time)
      REQUIRES(mutex_);

  // Constant after construction.
  const Options options_;
  Sockets* const sockets_;
  const std::function<Clock::time_point()> now_;

  mutable Mutex mutex_;
  // Every open connection, in the order of their last change of state to
  // waiting (so the front is the longest idle).
  std::list<Connection> connections_ GUARDED_BY(mutex_);
  size_t closing_ GUARDED_BY(mutex_) = 0;     // shut down by the guard, not yet Closed
  uint64_t reserved_ GUARDED_BY(mutex_) = 0;  // body bytes held for the bodies in flight
  // Open connections per address group (AddressGroup), of limited ones.
  std::map<std::string, size_t> per_address_ GUARDED_BY(mutex_);
  std::string timeout_answer_ GUARDED_BY(mutex_);      // as last asked for,
  Clock::time_point answer_asked_ GUARDED_BY(mutex_);  // at this time

  struct Lingering {
    int fd;
    Clock::time_point until;
  };
  void Linger(int fd) REQUIRES(linger_mutex_);
  void DrainLingering() EXCLUDES(linger_mutex_);
  void ReleaseLingering() EXCLUDES(linger_mutex_);

  // Never held while reading the lingering descriptors (Sweep takes them out
  // to drain them).
  mutable Mutex linger_mutex_;
  std::vector<Lingering> lingering_ GUARDED_BY(linger_mutex_);
  size_t draining_ GUARDED_BY(linger_mutex_) = 0;  // taken out by the sweep being drained

  Mutex thread_mutex_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(thread_mutex_) = false;
  std::thread thread_;
};

}  // namespace vokhost

#endif  // VOKHOST_HTTP_CONNECTION_GUARD_H_
