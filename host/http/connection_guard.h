// The connection guard: keeps slow, idle and surplus connections from
// starving the others. It follows every connection of the HTTP server through
// its states (waiting for a head, reading the body, being answered) and
// closes those past their deadlines: the whole head must arrive within the
// head time, the body within the body time and never slower than the minimum
// rate once the head time has passed. It also holds the global connection
// limit, closing idle keep-alive connections first when the server nears it.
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
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/server_stats.h"

namespace vokhost {

class ConnectionGuard {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    size_t max_connections = 2048;
    // Near the limit (from this many open connections) an idle keep-alive
    // connection is closed for each new one.
    size_t evict_from = 1792;
    Clock::duration head_time = std::chrono::seconds(10);
    Clock::duration body_time = std::chrono::seconds(30);
    uint64_t body_min_rate = 1024;  // bytes per second, after head_time
    // What a connection closed at a deadline is told: a whole HTTP answer.
    std::string timeout_answer;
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

  // At accept: false when the server is full. Near the limit it first
  // closes the longest-idle keep-alive connection (one that has had an
  // answer and sent nothing since; a new connection is never idle). Concurrent accepts may
  // pass the limit by the number of accepting threads.
  bool Admit();
  // The connection's life, as the server sees it. Opened and Closed bracket
  // it; Closed must come before the descriptor is closed (a refused
  // connection lingers from there).
  Connection* Opened(int fd);
  void Closed(Connection* connection);
  // The request line has arrived (the head is under way).
  void HeadStarted(Connection* connection);
  // The head is complete and the body (if any) follows. False when the
  // guard has already closed the connection: the caller must drop it.
  bool BodyStarted(Connection* connection);
  // Body bytes delivered; false as for BodyStarted.
  bool BodyBytes(Connection* connection, size_t bytes);
  // The whole request is in and the server works on it: no deadline runs.
  // False as for BodyStarted.
  bool Handling(Connection* connection);
  // The server answered early and drops the rest of the body: at the
  // deadline the connection is closed without another answer, and once
  // Closed it lingers.
  void Refused(Connection* connection);
  // The answer has been sent; the connection waits for the next head.
  void Answered(Connection* connection);

  // Closes every connection past its deadline, and drains the lingering
  // ones, releasing those whose client has closed or whose time is up.
  void Sweep();

  // Open connections (for the status page and tests).
  size_t open() const;
  // Refused connections still lingering.
  size_t lingering() const;

 private:
  enum class State { kWaiting, kHead, kBody, kRefused, kHandling };

  void Close(Connection* connection, bool answer);  // needs mutex_
  bool EvictIdle();                                 // needs mutex_

  const Options options_;
  Sockets* const sockets_;
  const std::function<Clock::time_point()> now_;

  mutable std::mutex mutex_;
  // Every open connection, in the order of their last change of state to
  // waiting (so the front is the longest idle); guarded by mutex_.
  std::list<Connection> connections_;
  size_t closing_ = 0;  // shut down by the guard, not yet Closed

  struct Lingering {
    int fd;
    Clock::time_point until;
  };
  void Linger(int fd);  // needs linger_mutex_
  void DrainLingering();
  void ReleaseLingering();

  // Lingering descriptors; guarded by linger_mutex_, which is never held
  // while reading them (Sweep takes them out to drain them).
  mutable std::mutex linger_mutex_;
  std::vector<Lingering> lingering_;
  size_t draining_ = 0;  // taken out by the sweep being drained

  std::mutex thread_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vokhost

#endif  // VOKHOST_HTTP_CONNECTION_GUARD_H_
