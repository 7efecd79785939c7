// Connection deadlines and the global connection limit.
#include "http/connection_guard.h"

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace vokhost {

namespace {

// How long a connection or body goes before it is judged: a new body must
// not shed another that has only just begun, nor a new connection another
// whose head is on its way (unless nothing else can go).
constexpr ConnectionGuard::Clock::duration kGrace = std::chrono::seconds(1);

}  // namespace

// Read and written only under the guard's mutex_ (which the thread-safety
// analysis cannot name from this struct).
struct ConnectionGuard::Connection {
  // Borrowed from the server, which closes it after Closed; the guard only shuts the socket down
  // through it.
  int fd = -1;
  State state = State::kWaiting;
  Clock::time_point since;  // start of the wait for a head, or of the body
  uint64_t rest_bytes = 0;  // bytes received when the wait began
  uint64_t length = 0;      // the body's declared length
  uint64_t body_bytes = 0;  // body bytes delivered so far
  uint64_t reserved = 0;    // of the body budget
  // The body's pace is measured from the older of two marks, the newer
  // taken at least a second after it.
  uint64_t mark_bytes = 0, next_mark_bytes = 0;
  Clock::time_point mark_time, next_mark_time;
  // Set once by Close and never cleared. The entry stays in connections_ until Closed, so the
  // scans must skip it and closing_ must count it.
  bool shut = false;        // shut down by the guard
  bool kept_alive = false;  // answered at least once
  // Kept apart from state, because Answered moves state back to kWaiting while Closed still has to
  // know that the connection should linger.
  bool refused = false;     // answered before its body was in
  std::string group;        // AddressGroup of a limited client; "" when unlimited
  // The entry's own place in connections_, for erasing and splicing without a search. List
  // iterators stay valid through both, whatever happens to other entries.
  std::list<Connection>::iterator self;
};

namespace {

class SystemSocketsImpl : public ConnectionGuard::Sockets {
 public:
  std::optional<uint64_t> BytesReceived(int fd) override {
    tcp_info info{};
    socklen_t size = sizeof info;
    // A kernel that knows a shorter tcp_info fills in less and reports the smaller size. Without
    // the size check, a missing counter would read as the zero it was initialised to instead of as
    // unknown.
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
      return std::nullopt;
    }
    return info.tcpi_bytes_received;
  }
  void ShutDown(int fd, std::string_view answer) override {
    // The guard calls this with its mutex_ held, so the send must not block: MSG_DONTWAIT gives up
    // when the socket buffer is full. MSG_NOSIGNAL keeps a peer that has already gone from raising
    // SIGPIPE in the whole process.
    if (!answer.empty()) send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_RDWR);
  }
  // The copy refers to the same socket, so the connection outlives the server's own close of fd.
  // The close-on-exec flag is set in the same call, which leaves no moment in which a child
  // process could inherit the copy.
  int Duplicate(int fd) override { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }
  bool Drain(int fd, size_t max_bytes) override {
    char buffer[16384];
    // The limit is tested before each read, so a call may pass max_bytes by less than one buffer.
    // It bounds the time a client that sends without pause can hold up the sweep.
    for (size_t read = 0; read < max_bytes;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        read += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // Nothing to read for now means the peer may still send. Both an orderly close (n is 0)
        // and any other error end the lingering.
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

// The timeout answer is fetched here once, so a close before the first refresh in Sweep already
// has one to send. answer_asked_ calls now_, which works because now_ is declared, and so
// initialised, before it.
ConnectionGuard::ConnectionGuard(const Options& options, Sockets* sockets,
                                 std::function<Clock::time_point()> now)
    : options_(options),
      sockets_(sockets),
      now_(std::move(now)),
      timeout_answer_(options.timeout_answer ? options.timeout_answer() : std::string()),
      answer_asked_(now_()) {}

ConnectionGuard::~ConnectionGuard() { Stop(); }

void ConnectionGuard::Start(Clock::duration interval) {
  thread_ = std::thread([this, interval] {
    for (;;) {
      {
        MutexLock lock(&thread_mutex_);
        // Uses the real clock, not now_, since the thread really sleeps. The due time is fixed
        // before the loop, so an early wake-up does not lengthen the interval.
        const Clock::time_point due = Clock::now() + interval;
        while (!stopping_ && thread_mutex_.WaitUntil(&wake_, due)) {
        }
        if (stopping_) return;
      }
      // Runs outside thread_mutex_, so Stop can set its flag while a sweep is in progress; the
      // thread sees it before its next wait.
      Sweep();
    }
  });
}

void ConnectionGuard::Stop() {
  {
    MutexLock lock(&thread_mutex_);
    // Set under the mutex so that the thread cannot test the flag, miss the notification and then
    // sleep a whole interval.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Must follow the join: a running sweep holds lingering descriptors in its own vector and puts
  // the survivors back at its end, where an earlier release would miss them. A second Stop, as
  // from the destructor, finds no thread to join.
  ReleaseLingering();
}

// Only decides and adds nothing to the counts; the connection counts from Opened on. The address
// limit is checked first, so a client over its share is turned away without costing another client
// its connection.
bool ConnectionGuard::Admit(const IpAddress& client) {
  MutexLock lock(&mutex_);
  bool room = true;
  if (options_.max_per_address > 0 && !InAnyPrefix(options_.unlimited, client)) {
    auto it = per_address_.find(AddressGroup(client));
    room = it == per_address_.end() || it->second < options_.max_per_address;
  }
  if (room) {
    // Connections already shut down stay in the list until the server calls Closed, so they are
    // subtracted. Otherwise one slow to be dropped would cause further shedding.
    if (connections_.size() - closing_ >= options_.evict_from) ShedOne(now_());
    room = connections_.size() - closing_ < options_.max_connections;
  }
  if (!room && options_.stats != nullptr) {
    options_.stats->refused_connections.fetch_add(1, std::memory_order_relaxed);
  }
  return room;
}

ConnectionGuard::Connection* ConnectionGuard::Opened(int fd, const IpAddress& client) {
  MutexLock lock(&mutex_);
  Connection& connection = connections_.emplace_back();
  connection.fd = fd;
  connection.since = now_();
  connection.self = std::prev(connections_.end());
  if (options_.max_per_address > 0 && !InAnyPrefix(options_.unlimited, client)) {
    // Stays empty for an unlimited client, which tells Closed that there is no count to take back.
    connection.group = AddressGroup(client);
    ++per_address_[connection.group];
  }
  return &connection;
}

void ConnectionGuard::Closed(Connection* connection) {
  if (connection == nullptr) return;
  int linger = -1;
  {
    MutexLock lock(&mutex_);
    if (connection->shut) --closing_;
    // Read here because the entry is gone after the erase. The copy is made after mutex_ is
    // released, so the two mutexes are never held together, but still before the caller closes the
    // descriptor.
    if (connection->refused) linger = connection->fd;
    Unreserve(connection);
    if (!connection->group.empty()) {
      auto it = per_address_.find(connection->group);
      // Empty groups are removed, so the map holds only addresses with open connections and does
      // not grow with every client ever seen.
      if (--it->second == 0) per_address_.erase(it);
    }
    connections_.erase(connection->self);
  }
  if (linger >= 0) {
    MutexLock lock(&linger_mutex_);
    Linger(linger);
  }
}

void ConnectionGuard::Linger(int fd) {
  // Those the sweep has taken out to drain still hold descriptors, so they count too: with a limit
  // of 64, 40 being drained and 24 in the list leave no place.
  if (lingering_.size() + draining_ >= options_.max_lingering) return;
  int copy = sockets_->Duplicate(fd);
  if (copy >= 0) lingering_.push_back({copy, now_() + options_.linger_time});
}

void ConnectionGuard::HeadStarted(Connection* connection) {
  if (connection == nullptr) return;
  MutexLock lock(&mutex_);
  // The start of the wait is left alone: the head time covers the request line and the headers
  // together, so sending the line gains no extra time.
  if (connection->state == State::kWaiting) connection->state = State::kHead;
}

ConnectionGuard::BodyStart ConnectionGuard::BodyStarted(Connection* connection, uint64_t length) {
  if (connection == nullptr) return BodyStart::kGo;
  MutexLock lock(&mutex_);
  if (connection->shut) return BodyStart::kClosed;
  const Clock::time_point now = now_();
  connection->state = State::kBody;
  connection->since = connection->mark_time = connection->next_mark_time = now;
  connection->length = length;
  connection->body_bytes = connection->mark_bytes = connection->next_mark_bytes = 0;
  // A small body skips the check but is still counted, so reserved_ can exceed the budget.
  // MakeRoom also scans this connection, but its reserved is still 0, so it cannot be picked to
  // make room for itself.
  if (length > options_.small_body && reserved_ + length > options_.body_budget &&
      !MakeRoom(length, now)) {
    // Nothing is reserved, yet the state is already kBody, so the body deadlines apply until the
    // caller reports Refused.
    return BodyStart::kNoRoom;
  }
  connection->reserved = length;
  reserved_ += length;
  return BodyStart::kGo;
}

bool ConnectionGuard::BodyBytes(Connection* connection, size_t bytes) {
  if (connection == nullptr) return true;
  MutexLock lock(&mutex_);
  connection->body_bytes += bytes;
  return !connection->shut;
}

bool ConnectionGuard::Handling(Connection* connection) {
  if (connection == nullptr) return true;
  MutexLock lock(&mutex_);
  if (connection->shut) return false;
  // The reservation is kept, since the body is still held while the server works on it; Answered
  // or Closed gives it back.
  connection->state = State::kHandling;
  return true;
}

void ConnectionGuard::Refused(Connection* connection) {
  if (connection == nullptr) return;
  MutexLock lock(&mutex_);
  connection->state = State::kRefused;
  connection->refused = true;
  Unreserve(connection);
}

void ConnectionGuard::Answered(Connection* connection) {
  if (connection == nullptr) return;
  // A system call, made before the lock is taken so that other connections do not wait for it.
  std::optional<uint64_t> received = sockets_->BytesReceived(connection->fd);
  MutexLock lock(&mutex_);
  Unreserve(connection);
  connection->state = State::kWaiting;
  connection->since = now_();
  // The baseline for telling an idle connection from one whose next request has begun: later, any
  // count above it means new bytes.
  connection->rest_bytes = received.value_or(0);
  connection->kept_alive = true;
  // Moving to the end keeps the list in order of when each wait began, which ShedOne relies on to
  // find the oldest first.
  connections_.splice(connections_.end(), connections_, connection->self);
}

void ConnectionGuard::Sweep() {
  DrainLingering();
  const Clock::time_point now = now_();
  // The answer is asked for outside the lock (the site reads its template),
  // once a second at most.
  bool ask = false;
  {
    MutexLock lock(&mutex_);
    ask = options_.timeout_answer && now - answer_asked_ >= std::chrono::seconds(1);
    // Noted before the answer is fetched, so that another sweep running meanwhile does not fetch
    // it as well.
    if (ask) answer_asked_ = now;
  }
  std::string answer = ask ? options_.timeout_answer() : std::string();
  MutexLock lock(&mutex_);
  if (ask) timeout_answer_ = std::move(answer);
  // Worked out once for the whole pass. Each Close lowers the open count, so computing it anew
  // would give later connections more time than earlier ones.
  const Clock::duration head_time = HeadTime();
  for (Connection& connection : connections_) {
    if (!connection.shut) SweepOne(&connection, now, head_time);
  }
}

void ConnectionGuard::SweepOne(Connection* connection, Clock::time_point now,
                               Clock::duration head_time) {
  // May be negative, when a connection began its wait or body after the sweep read the clock; it
  // then passes for in time.
  const Clock::duration elapsed = now - connection->since;
  switch (connection->state) {
    case State::kWaiting:
    case State::kHead:
      if (elapsed > head_time) {
        // A connection that has sent nothing since its last answer is an
        // idle keep-alive one and is closed without a word: a client that
        // sends its next request just then retries it on a new connection,
        // which it would not after an answer.
        bool partial = connection->state == State::kHead;
        // The state stays kWaiting until the request line is complete, so a client that sent only
        // part of one shows up just in the byte count. A new connection has a baseline of 0, so
        // its first byte counts.
        if (!partial) {
          std::optional<uint64_t> received = sockets_->BytesReceived(connection->fd);
          partial = received && *received > connection->rest_bytes;
        }
        Close(connection, partial);
      }
      break;
    case State::kBody: {
      // The older mark takes the newer one's place and the newer is set to now. With sweeps at 1,
      // 2 and 3 seconds into a body, the marks after the third are at 2 and 3 seconds, so Pace
      // always looks at recent progress rather than the average since the start.
      if (now - connection->next_mark_time >= std::chrono::seconds(1)) {
        connection->mark_bytes = connection->next_mark_bytes;
        connection->mark_time = connection->next_mark_time;
        connection->next_mark_bytes = connection->body_bytes;
        connection->next_mark_time = now;
      }
      bool late = elapsed > options_.body_time;
      if (!late && elapsed > head_time) {
        auto slow = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - head_time);
        // Both sides are in bytes times milliseconds per second, which avoids dividing. At 1024
        // bytes a second and 5 s past the head time, the body needs 5120 bytes: 5120 * 1000 equals
        // 1024 * 5000 and is just in time.
        late = connection->body_bytes * 1000 <
               options_.body_min_rate * static_cast<uint64_t>(slow.count());
      }
      if (late) Close(connection, true);
      break;
    }
    case State::kRefused:
      if (elapsed > options_.body_time) Close(connection, false);
      break;
    case State::kHandling:
      break;
  }
}

ConnectionGuard::Clock::duration ConnectionGuard::HeadTime() const {
  const size_t open = connections_.size() - closing_;
  const size_t half = options_.max_connections / 2;
  if (open <= half) return options_.head_time;
  const double fill = std::min(
      1.0, static_cast<double>(open - half) / static_cast<double>(options_.max_connections - half));
  // With a limit of 2048 and 10 s, 1536 open connections are half way from 1024 to the limit: fill
  // is 0.5 and the head time 5.5 s. The cap on fill keeps it at 1 s when concurrent accepts
  // overshoot the limit.
  return std::chrono::duration_cast<Clock::duration>(options_.head_time * (1.0 - 0.9 * fill));
}

size_t ConnectionGuard::open() const {
  MutexLock lock(&mutex_);
  return connections_.size() - closing_;
}

uint64_t ConnectionGuard::reserved() const {
  MutexLock lock(&mutex_);
  return reserved_;
}

size_t ConnectionGuard::lingering() const {
  MutexLock lock(&linger_mutex_);
  return lingering_.size();
}

void ConnectionGuard::DrainLingering() {
  std::vector<Lingering> draining;
  {
    MutexLock lock(&linger_mutex_);
    draining.swap(lingering_);
    draining_ = draining.size();
  }
  const Clock::time_point now = now_();
  std::vector<Lingering> still;
  for (const Lingering& one : draining) {
    // Past its time a descriptor is released without another read. The reads run without
    // linger_mutex_, so Closed can add new ones meanwhile, which is why the survivors are inserted
    // rather than swapped back.
    if (now < one.until && sockets_->Drain(one.fd, options_.linger_bytes_per_sweep)) {
      still.push_back(one);
    } else {
      sockets_->Release(one.fd);
    }
  }
  MutexLock lock(&linger_mutex_);
  lingering_.insert(lingering_.end(), still.begin(), still.end());
  draining_ = 0;
}

void ConnectionGuard::ReleaseLingering() {
  MutexLock lock(&linger_mutex_);
  for (const Lingering& one : lingering_) sockets_->Release(one.fd);
  lingering_.clear();
}

// Marks and shuts down but does not erase, so callers may go on iterating over connections_ and
// the server's pointer stays valid until Closed. The caller must make sure the connection is not
// shut yet, or closing_ would count it twice.
void ConnectionGuard::Close(Connection* connection, bool answer) {
  connection->shut = true;
  ++closing_;
  Unreserve(connection);
  // Shed connections are counted here like late ones; only whether an answer was due picks the
  // counter.
  if (options_.stats != nullptr) {
    (answer ? options_.stats->timed_out_connections : options_.stats->idle_closed_connections)
        .fetch_add(1, std::memory_order_relaxed);
    if (answer) options_.stats->responses[408].fetch_add(1, std::memory_order_relaxed);
  }
  sockets_->ShutDown(connection->fd,
                     answer ? std::string_view(timeout_answer_) : std::string_view());
}

// Zeroing the share makes a repeated call harmless: a body may be given back by Refused, then by
// Answered, then by Closed. reserved_ stays the sum of the shares in the list.
void ConnectionGuard::Unreserve(Connection* connection) {
  reserved_ -= connection->reserved;
  connection->reserved = 0;
}

bool ConnectionGuard::Slow(const Connection& connection, Clock::time_point now,
                           Clock::duration grace) const {
  if (connection.state != State::kBody || connection.shut) return false;
  if (now - connection.since < grace) return false;
  using Seconds = std::chrono::duration<double>;
  const double pace = Pace(connection, now);
  const double left = Seconds(options_.body_time - (now - connection.since)).count();
  const double rest = static_cast<double>(connection.length - connection.body_bytes);
  // With 80000 bytes to come, 20 s left and a pace of 2000 bytes a second, only 40000 would
  // arrive, so the body is slow. One that is complete is not, even at a pace of zero.
  return rest > 0 && rest > pace * std::max(left, 0.0);
}

double ConnectionGuard::Pace(const Connection& connection, Clock::time_point now) {
  // The floor of a millisecond avoids a division by zero for a body judged at the instant of its
  // mark.
  const double window =
      std::max(std::chrono::duration<double>(now - connection.mark_time).count(), 1e-3);
  return static_cast<double>(connection.body_bytes - connection.mark_bytes) / window;
}

bool ConnectionGuard::ShedSlowBody(Clock::time_point now) {
  Connection* slowest = nullptr;
  for (Connection& connection : connections_) {
    // No grace here, unlike in MakeRoom: a body that has just begun and delivered nothing has a
    // pace of zero and can be picked.
    if (Slow(connection, now, Clock::duration::zero()) &&
        (slowest == nullptr || Pace(connection, now) < Pace(*slowest, now))) {
      slowest = &connection;
    }
  }
  if (slowest == nullptr) return false;
  Close(slowest, true);
  return true;
}

bool ConnectionGuard::MakeRoom(uint64_t length, Clock::time_point now) {
  std::vector<std::pair<double, Connection*>> slow;
  uint64_t freed = 0;
  for (Connection& connection : connections_) {
    if (connection.reserved > options_.small_body && Slow(connection, now, kGrace)) {
      slow.emplace_back(Pace(connection, now), &connection);
      freed += connection.reserved;
    }
  }
  // Tested before anything is closed, so no body is lost for a newcomer that would be refused
  // anyway. With a budget of 1000, 1010 reserved and 300 of it slow, a body of 200 fits: 1010 -
  // 300 + 200 is 910.
  if (reserved_ - freed + length > options_.body_budget) return false;
  std::sort(slow.begin(), slow.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [pace, connection] : slow) {
    // Each Close lowers reserved_, so the loop stops as soon as the new body fits and spares the
    // faster ones.
    if (reserved_ + length <= options_.body_budget) break;
    Close(connection, true);
  }
  return true;
}

bool ConnectionGuard::ShedOne(Clock::time_point now) {
  // The oldest connection that has not sent a whole head; a new one (where
  // a normal client's head is still on its way) only when nothing else is.
  Connection* headless = nullptr;
  for (Connection& connection : connections_) {
    if (connection.shut ||
        (connection.state != State::kWaiting && connection.state != State::kHead)) {
      continue;
    }
    if (connection.state == State::kWaiting && connection.kept_alive) {
      std::optional<uint64_t> received = sockets_->BytesReceived(connection.fd);
      if (!received || *received <= connection.rest_bytes) {
        Close(&connection, false);  // idle: the cheapest to lose
        return true;
      }
    }
    // The first match is the oldest, but the scan goes on, because an idle keep-alive connection
    // further back is still preferred.
    if (headless == nullptr) headless = &connection;
  }
  // A head younger than the grace is spared if a slow body can go instead; if none can, it is
  // closed below after all.
  if (headless != nullptr && now - headless->since < kGrace && ShedSlowBody(now)) return true;
  if (headless == nullptr) return ShedSlowBody(now);
  bool partial = headless->state == State::kHead;
  if (!partial) {
    std::optional<uint64_t> received = sockets_->BytesReceived(headless->fd);
    partial = received && *received > headless->rest_bytes;
  }
  Close(headless, partial);
  return true;
}

}  // namespace vokhost
