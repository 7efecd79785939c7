// Tests of the connection deadlines and the connection limit, on a fake clock
// and fake sockets.
#include "http/connection_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vokhost {
namespace {

using std::chrono::seconds;

// Drives the guard through its public calls on a clock that moves only when Advance is called, so
// no test sleeps or starts the sweep thread; the tests call Sweep and Admit themselves. The fake
// sockets stand in for the kernel: a test sets the bytes received and which peers have closed,
// then reads back which descriptors were shut down, what they were told, and what was drained or
// released. The fixture builds the guard at its first use.
class FakeSockets : public ConnectionGuard::Sockets {
 public:
  std::optional<uint64_t> BytesReceived(int fd) override { return received[fd]; }
  void ShutDown(int fd, std::string_view answer) override { told[fd] = std::string(answer); }
  int Duplicate(int fd) override { return fd + kCopy; }
  bool Drain(int fd, size_t max_bytes) override {
    drained[fd] += max_bytes;
    return !peer_closed[fd];
  }
  void Release(int fd) override { released.push_back(fd); }

  static constexpr int kCopy = 1000;  // a duplicate's descriptor is fd + kCopy
  std::map<int, uint64_t> received;
  std::map<int, std::string> told;  // the sockets shut down, with what they were told
  std::map<int, uint64_t> drained;  // bytes a duplicate was allowed to drop
  std::map<int, bool> peer_closed;
  std::vector<int> released;
};

class GuardTest : public ::testing::Test {
 protected:
  GuardTest() {
    options_.max_connections = 4;
    options_.evict_from = 3;
    options_.head_time = seconds(10);
    options_.body_time = seconds(30);
    options_.body_min_rate = 100;
    options_.timeout_answer = "HTTP/1.1 408";
  }
  // The guard copies its options when built, so a test must change options_ before its first call
  // here; later changes have no effect.
  ConnectionGuard& guard() {
    if (!guard_) {
      guard_ = std::make_unique<ConnectionGuard>(options_, &sockets_, [this] { return now_; });
    }
    return *guard_;
  }
  void Advance(ConnectionGuard::Clock::duration by) { now_ += by; }

  ConnectionGuard::Options options_;
  FakeSockets sockets_;
  ConnectionGuard::Clock::time_point now_{};
  // Declared last so that it is destroyed first: the guard's destructor may still release
  // descriptors through sockets_.
  std::unique_ptr<ConnectionGuard> guard_;
};

TEST_F(GuardTest, ClosesWhatIsPastItsDeadlineAndAnswersOnlyAStartedRequest) {
  using Guard = ConnectionGuard;
  struct Case {
    const char* name;
    std::function<void(Guard&, Guard::Connection*, FakeSockets&, int fd)> setup;
    // A deadline is missed only once exceeded, so 9 and 11 seconds lie on either side of the
    // 10-second head time.
    seconds wait;
    const char* told;  // nullptr: still open
  };
  const Case cases[] = {
      {"new and silent, in time", [](Guard&, Guard::Connection*, FakeSockets&, int) {}, seconds(9),
       nullptr},
      {"new and silent, late", [](Guard&, Guard::Connection*, FakeSockets&, int) {}, seconds(11),
       ""},
      {"part of a request line",
       [](Guard&, Guard::Connection*, FakeSockets& s, int fd) { s.received[fd] = 5; }, seconds(11),
       "HTTP/1.1 408"},
      {"request line, headers late",
       [](Guard& g, Guard::Connection* c, FakeSockets&, int) { g.HeadStarted(c); }, seconds(11),
       "HTTP/1.1 408"},
      {"idle after an answer",
       [](Guard& g, Guard::Connection* c, FakeSockets& s, int fd) {
         s.received[fd] = 300;
         // Answered notes the 300 bytes; with no more received by the sweep, the connection is
         // idle and is closed without a word.
         g.Answered(c);
       },
       seconds(11), ""},
      {"next head begun after an answer",
       [](Guard& g, Guard::Connection* c, FakeSockets& s, int fd) {
         s.received[fd] = 300;
         g.Answered(c);
         // One byte above the 300 noted is enough to count as a started head.
         s.received[fd] = 301;
       },
       seconds(11), "HTTP/1.1 408"},
      {"body at the minimum rate",
       [](Guard& g, Guard::Connection* c, FakeSockets&, int) {
         g.BodyStarted(c);
         // At 20 seconds the rate has run for 10, at 100 bytes a second: 1000 bytes just meet it,
         // and the 900 of the next case do not.
         g.BodyBytes(c, 1000);
       },
       seconds(20), nullptr},
      {"body below the minimum rate",
       [](Guard& g, Guard::Connection* c, FakeSockets&, int) {
         g.BodyStarted(c);
         g.BodyBytes(c, 900);
       },
       seconds(20), "HTTP/1.1 408"},
      {"fast body past the body time",
       [](Guard& g, Guard::Connection* c, FakeSockets&, int) {
         g.BodyStarted(c);
         // Far above the minimum rate, so only the 30-second body time can close it.
         g.BodyBytes(c, 1 << 30);
       },
       seconds(31), "HTTP/1.1 408"},
      {"refused body still dropping, late",
       [](Guard& g, Guard::Connection* c, FakeSockets&, int) {
         g.BodyStarted(c);
         g.Refused(c);
       },
       seconds(31), ""},
      {"being answered", [](Guard& g, Guard::Connection* c, FakeSockets&, int) { g.Handling(c); },
       seconds(3600), nullptr},
  };
  int fd = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A descriptor per case keeps the fakes' records apart. The clock and the guard carry on
    // through the table, and Opened starts each wait at the current time.
    ++fd;
    Guard::Connection* connection = guard().Opened(fd);
    c.setup(guard(), connection, sockets_, fd);
    Advance(c.wait);
    guard().Sweep();
    if (c.told == nullptr) {
      EXPECT_EQ(sockets_.told.count(fd), 0u);
    } else {
      ASSERT_EQ(sockets_.told.count(fd), 1u);
      EXPECT_EQ(sockets_.told[fd], c.told);
      // The server learns it at its next step and drops the connection.
      EXPECT_FALSE(guard().BodyBytes(connection, 1));
      EXPECT_FALSE(guard().Handling(connection));
    }
    // Needed after a shutdown as well: it removes the entry and lowers closing_, which the final
    // count of 0 relies on.
    guard().Closed(connection);
  }
  EXPECT_EQ(guard().open(), 0u);
}

TEST_F(GuardTest, NearTheLimitTheLongestIdleConnectionGoesFirst) {
  ConnectionGuard::Connection* busy = guard().Opened(1);
  guard().HeadStarted(busy);
  ConnectionGuard::Connection* idle_old = guard().Opened(2);
  guard().Answered(idle_old);
  ConnectionGuard::Connection* idle_new = guard().Opened(3);
  guard().Answered(idle_new);
  ASSERT_EQ(guard().open(), 3u);

  // The search passes over connection 1, whose head has begun, and takes 2; that leaves two open,
  // under the limit of 4.
  EXPECT_TRUE(guard().Admit());  // at evict_from: the oldest idle one is closed
  EXPECT_EQ(sockets_.told.count(1), 0u);
  ASSERT_EQ(sockets_.told.count(2), 1u);
  EXPECT_EQ(sockets_.told[2], "");
  EXPECT_EQ(sockets_.told.count(3), 0u);
  guard().Opened(4);
  guard().Opened(5);

  // Full, and nothing idle: connection 3 has begun its next head, and new
  // connections that have not sent anything yet are not idle ones.
  sockets_.received[3] = 1;
  ASSERT_EQ(guard().open(), 4u);
  EXPECT_FALSE(guard().Admit());
  EXPECT_EQ(sockets_.told.count(3), 0u);
  // Connection 2 was already left out of the open count, so removing it frees no place; removing
  // the busy one brings 4 down to 3.
  guard().Closed(idle_old);
  guard().Closed(busy);
  EXPECT_TRUE(guard().Admit());
}

TEST_F(GuardTest, ARefusedConnectionLingersUntilItsClientClosesOrItsTimeIsUp) {
  options_.linger_time = seconds(5);
  options_.max_lingering = 2;
  constexpr int kCopy = FakeSockets::kCopy;
  // Answered as usual: closed at once.
  ConnectionGuard::Connection* plain = guard().Opened(1);
  guard().BodyStarted(plain);
  guard().Handling(plain);
  guard().Answered(plain);
  guard().Closed(plain);
  EXPECT_EQ(guard().lingering(), 0u);
  // Refused while the body was arriving: lingers after the library closes it.
  for (int fd : {2, 3, 4}) {
    ConnectionGuard::Connection* refused = guard().Opened(fd);
    guard().BodyStarted(refused);
    guard().Refused(refused);
    guard().Answered(refused);
    guard().Closed(refused);
  }
  EXPECT_EQ(guard().lingering(), 2u);  // the third is closed at once
  guard().Sweep();
  EXPECT_EQ(sockets_.drained[2 + kCopy], options_.linger_bytes_per_sweep);
  EXPECT_EQ(sockets_.drained[3 + kCopy], options_.linger_bytes_per_sweep);
  EXPECT_TRUE(sockets_.released.empty());

  sockets_.peer_closed[2 + kCopy] = true;
  guard().Sweep();
  EXPECT_EQ(sockets_.released, std::vector<int>{2 + kCopy});
  // Four seconds into the five it still lingers; the next step makes six, and the duplicate is
  // released without another read.
  Advance(seconds(4));
  guard().Sweep();
  EXPECT_EQ(guard().lingering(), 1u);
  Advance(seconds(2));
  guard().Sweep();
  EXPECT_EQ(sockets_.released, (std::vector<int>{2 + kCopy, 3 + kCopy}));
  EXPECT_EQ(guard().lingering(), 0u);

  // Stopping closes what still lingers.
  ConnectionGuard::Connection* last = guard().Opened(5);
  guard().Refused(last);
  guard().Closed(last);
  // Start was never called, so there is no thread to join and Stop goes on to release the
  // descriptors.
  guard().Stop();
  EXPECT_EQ(sockets_.released.back(), 5 + kCopy);
  EXPECT_EQ(guard().lingering(), 0u);
}

}  // namespace
}  // namespace vokhost
