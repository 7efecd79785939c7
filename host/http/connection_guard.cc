// Connection deadlines and the global connection limit.
#include "http/connection_guard.h"

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace vokhost {

// Tracks each open connection as a list entry whose state, start time and byte counts the server's
// calls update, while a timer thread runs Sweep to shut down the late ones. Shutting down only
// marks the entry and counts it in closing_; the server learns of it from a false return and
// removes the entry with Closed. A refused connection lives on from there as a duplicated
// descriptor, which later sweeps drain and release. mutex_ covers the entries and linger_mutex_
// the duplicates, and the two are never held together.
struct ConnectionGuard::Connection {
  int fd = -1;
  State state = State::kWaiting;
  Clock::time_point since;  // start of the wait for a head, or of the body
  uint64_t rest_bytes = 0;  // bytes received when the wait began
  uint64_t body_bytes = 0;  // body bytes delivered so far
  bool shut = false;        // shut down by the guard
  bool kept_alive = false;  // answered at least once
  bool refused = false;     // answered before its body was in
  // Lets Closed and Answered erase or move the entry without a search; it stays valid while other
  // entries come and go.
  std::list<Connection>::iterator self;
};

namespace {

class SystemSocketsImpl : public ConnectionGuard::Sockets {
 public:
  std::optional<uint64_t> BytesReceived(int fd) override {
    tcp_info info{};
    socklen_t size = sizeof info;
    // The kernel fills in only as much of tcp_info as it knows and sets size to match, so a
    // shorter result means the byte count was not written.
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
      return std::nullopt;
    }
    return info.tcpi_bytes_received;
  }
  void ShutDown(int fd, std::string_view answer) override {
    // Close calls this with mutex_ held, so the send must not block; MSG_NOSIGNAL keeps a peer
    // that has gone from raising SIGPIPE.
    if (!answer.empty()) send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_RDWR);
  }
  int Duplicate(int fd) override { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }
  bool Drain(int fd, size_t max_bytes) override {
    char buffer[16384];
    for (size_t read = 0; read < max_bytes;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        read += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // An empty queue means the peer is still there (true); n == 0 is its end of stream and any
        // other error a failed socket (false).
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      }
    }
    return true;
  }
  void Release(int fd) override { close(fd); }
};

}  // namespace

ConnectionGuard::Sockets* ConnectionGuard::SystemSockets() {
  static SystemSocketsImpl sockets;
  return &sockets;
}

ConnectionGuard::ConnectionGuard(const Options& options, Sockets* sockets,
                                 std::function<Clock::time_point()> now)
    : options_(options), sockets_(sockets), now_(std::move(now)) {}

ConnectionGuard::~ConnectionGuard() { Stop(); }

void ConnectionGuard::Start(Clock::duration interval) {
  thread_ = std::thread([this, interval] {
    std::unique_lock<std::mutex> lock(thread_mutex_);
    // wait_for gives false when the interval runs out with stopping_ unset, and only then is there
    // a sweep. The lock is dropped meanwhile so that Stop can set the flag during a sweep.
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
      lock.unlock();
      Sweep();
      lock.lock();
    }
  });
}

void ConnectionGuard::Stop() {
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joining first means no sweep still has descriptors taken out when the rest are released. A
  // second call, as from the destructor, finds no thread to join.
  if (thread_.joinable()) thread_.join();
  ReleaseLingering();
}

bool ConnectionGuard::Admit() {
  std::lock_guard<std::mutex> lock(mutex_);
  // closing_ counts entries that are still listed, so the difference cannot go below zero. With
  // the defaults, from 1792 open connections on each new one costs an idle one, and at 2048 with
  // nothing idle the new one is refused.
  if (connections_.size() - closing_ >= options_.evict_from) EvictIdle();
  bool room = connections_.size() - closing_ < options_.max_connections;
  if (!room && options_.stats != nullptr) {
    options_.stats->refused_connections.fetch_add(1, std::memory_order_relaxed);
  }
  return room;
}

ConnectionGuard::Connection* ConnectionGuard::Opened(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  Connection& connection = connections_.emplace_back();
  connection.fd = fd;
  connection.since = now_();
  connection.self = std::prev(connections_.end());
  return &connection;
}

void ConnectionGuard::Closed(Connection* connection) {
  if (connection == nullptr) return;
  int linger = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection->shut) --closing_;
    if (connection->refused) linger = connection->fd;
    connections_.erase(connection->self);
  }
  if (linger >= 0) {
    std::lock_guard<std::mutex> lock(linger_mutex_);
    Linger(linger);
  }
}

void ConnectionGuard::Linger(int fd) {
  // Entries a sweep has taken out count too, or the cap could be passed while they are being
  // drained. At the cap, or when no duplicate can be made, the connection closes without
  // lingering.
  if (lingering_.size() + draining_ >= options_.max_lingering) return;
  int copy = sockets_->Duplicate(fd);
  if (copy >= 0) lingering_.push_back({copy, now_() + options_.linger_time});
}

void ConnectionGuard::HeadStarted(Connection* connection) {
  if (connection == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // since is left alone, so the head time runs from the start of the wait and not from the request
  // line.
  if (connection->state == State::kWaiting) connection->state = State::kHead;
}

bool ConnectionGuard::BodyStarted(Connection* connection) {
  if (connection == nullptr) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection->shut) return false;
  connection->state = State::kBody;
  connection->since = now_();
  connection->body_bytes = 0;
  return true;
}

bool ConnectionGuard::BodyBytes(Connection* connection, size_t bytes) {
  if (connection == nullptr) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  connection->body_bytes += bytes;
  return !connection->shut;
}

bool ConnectionGuard::Handling(Connection* connection) {
  if (connection == nullptr) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection->shut) return false;
  connection->state = State::kHandling;
  return true;
}

void ConnectionGuard::Refused(Connection* connection) {
  if (connection == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  connection->state = State::kRefused;
  // The flag outlasts the state: Answered sets the state back to waiting, yet Closed must still
  // know to linger.
  connection->refused = true;
}

void ConnectionGuard::Answered(Connection* connection) {
  if (connection == nullptr) return;
  std::optional<uint64_t> received = sockets_->BytesReceived(connection->fd);
  std::lock_guard<std::mutex> lock(mutex_);
  connection->state = State::kWaiting;
  connection->since = now_();
  connection->rest_bytes = received.value_or(0);
  connection->kept_alive = true;
  // Moving the entry to the back keeps the longest idle in front; splice leaves the caller's
  // pointer and self valid.
  connections_.splice(connections_.end(), connections_, connection->self);
}

void ConnectionGuard::Sweep() {
  DrainLingering();
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = now_();
  for (Connection& connection : connections_) {
    // A second Close would count the entry in closing_ twice, while Closed takes off only one.
    if (connection.shut) continue;
    const Clock::duration elapsed = now - connection.since;
    switch (connection.state) {
      case State::kWaiting:
      case State::kHead:
        if (elapsed > options_.head_time) {
          // A connection that has sent nothing since its last answer is an
          // idle keep-alive one and is closed without a word: a client that
          // sends its next request just then retries it on a new
          // connection, which it would not after an answer.
          bool partial = connection.state == State::kHead;
          if (!partial) {
            std::optional<uint64_t> received = sockets_->BytesReceived(connection.fd);
            partial = received && *received > connection.rest_bytes;
          }
          Close(&connection, partial);
        }
        break;
      case State::kBody: {
        bool late = elapsed > options_.body_time;
        if (!late && elapsed > options_.head_time) {
          // Only the time beyond the head time counts towards the rate. With the defaults, a body
          // 20 seconds old has 10000 ms counted, so it is late with fewer than 10240 bytes.
          auto slow =
              std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - options_.head_time);
          late = connection.body_bytes * 1000 <
                 options_.body_min_rate * static_cast<uint64_t>(slow.count());
        }
        if (late) Close(&connection, true);
        break;
      }
      case State::kRefused:
        if (elapsed > options_.body_time) Close(&connection, false);
        break;
      case State::kHandling:
        break;
    }
  }
}

size_t ConnectionGuard::open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size() - closing_;
}

size_t ConnectionGuard::lingering() const {
  std::lock_guard<std::mutex> lock(linger_mutex_);
  return lingering_.size();
}

void ConnectionGuard::DrainLingering() {
  std::vector<Lingering> draining;
  {
    std::lock_guard<std::mutex> lock(linger_mutex_);
    draining.swap(lingering_);
    draining_ = draining.size();
  }
  const Clock::time_point now = now_();
  std::vector<Lingering> still;
  for (const Lingering& one : draining) {
    if (now < one.until && sockets_->Drain(one.fd, options_.linger_bytes_per_sweep)) {
      still.push_back(one);
    } else {
      sockets_->Release(one.fd);
    }
  }
  // Survivors return and the count is cleared under one lock, so Linger never sees these entries
  // missing from the total.
  std::lock_guard<std::mutex> lock(linger_mutex_);
  lingering_.insert(lingering_.end(), still.begin(), still.end());
  draining_ = 0;
}

void ConnectionGuard::ReleaseLingering() {
  std::lock_guard<std::mutex> lock(linger_mutex_);
  for (const Lingering& one : lingering_) sockets_->Release(one.fd);
  lingering_.clear();
}

void ConnectionGuard::Close(Connection* connection, bool answer) {
  connection->shut = true;
  ++closing_;
  if (options_.stats != nullptr) {
    (answer ? options_.stats->timed_out_connections : options_.stats->idle_closed_connections)
        .fetch_add(1, std::memory_order_relaxed);
    if (answer) options_.stats->responses[408].fetch_add(1, std::memory_order_relaxed);
  }
  sockets_->ShutDown(connection->fd, answer ? options_.timeout_answer : std::string_view());
}

bool ConnectionGuard::EvictIdle() {
  for (Connection& connection : connections_) {
    if (connection.shut || connection.state != State::kWaiting || !connection.kept_alive) continue;
    // When the system gives no count, the connection is taken as idle.
    std::optional<uint64_t> received = sockets_->BytesReceived(connection.fd);
    if (received && *received > connection.rest_bytes) continue;  // a head is under way
    Close(&connection, false);
    return true;
  }
  return false;
}

}  // namespace vokhost
