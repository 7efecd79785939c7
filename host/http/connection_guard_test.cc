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

using Guard = ConnectionGuard;
using std::chrono::milliseconds;
using std::chrono::seconds;

class FakeSockets : public ConnectionGuard::Sockets {
 public:
  // An unset descriptor reads as 0 bytes, like a peer that has sent nothing.
  std::optional<uint64_t> BytesReceived(int fd) override { return received[fd]; }
  // Records even an empty answer, so a test can tell a silent close (an entry holding "") from a
  // connection left open (no entry).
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

IpAddress Client(std::string_view text = "192.0.2.1") {
  IpAddress address;
  EXPECT_TRUE(ParseIpAddress(text, &address)) << text;
  return address;
}

class GuardTest : public ::testing::Test {
 protected:
  GuardTest() {
    options_.max_connections = 4;
    options_.evict_from = 3;
    options_.head_time = seconds(10);
    options_.body_time = seconds(30);
    options_.body_min_rate = 100;
    options_.timeout_answer = [] { return std::string("HTTP/1.1 408"); };
  }
  // Built on first use, so a test can still change options_ beforehand. The guard copies them, so
  // later changes have no effect. It reads now_ through the fixture, so Advance moves its clock.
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
  std::unique_ptr<ConnectionGuard> guard_;
};

// Each case opens one connection, brings it into a state, lets time pass and sweeps once. With a
// single connection open, the head time stays at its full 10 s.
TEST_F(GuardTest, ClosesWhatIsPastItsDeadlineAndAnswersOnlyAStartedRequest) {
  using Guard = ConnectionGuard;
  struct Case {
    const char* name;
    std::function<void(Guard&, Guard::Connection*, FakeSockets&, int fd)> setup;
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
         // Set before Answered, so the 300 bytes become the baseline and the connection counts as
         // idle.
         s.received[fd] = 300;
         g.Answered(c);
       },
       seconds(11), ""},
      {"next head begun after an answer",
       [](Guard& g, Guard::Connection* c, FakeSockets& s, int fd) {
         s.received[fd] = 300;
         g.Answered(c);
         // One byte above the baseline is enough to make it a begun request, which gets the
         // answer.
         s.received[fd] = 301;
       },
       seconds(11), "HTTP/1.1 408"},
      {"body at the minimum rate",
       [](Guard& g, Guard::Connection* c, FakeSockets&, int) {
         g.BodyStarted(c, 100000);
         // At 20 s the body is 10 s past the head time and owes 10 * 100 = 1000 bytes, exactly
         // what it has. The 900 of the next case fall short.
         g.BodyBytes(c, 1000);
       },
       seconds(20), nullptr},
      {"body below the minimum rate",
       [](Guard& g, Guard::Connection* c, FakeSockets&, int) {
         g.BodyStarted(c, 100000);
         g.BodyBytes(c, 900);
       },
       seconds(20), "HTTP/1.1 408"},
      {"fast body past the body time",
       [](Guard& g, Guard::Connection* c, FakeSockets&, int) {
         g.BodyStarted(c, 100000);
         // Far more than the minimum rate asks for, so only the body time of 30 s can close it.
         g.BodyBytes(c, 1 << 30);
       },
       seconds(31), "HTTP/1.1 408"},
      {"refused body still dropping, late",
       [](Guard& g, Guard::Connection* c, FakeSockets&, int) {
         g.BodyStarted(c, 100000);
         // The deadline still runs from the start of the body, but the close is silent, since the
         // server has answered already.
         g.Refused(c);
       },
       seconds(31), ""},
      {"being answered", [](Guard& g, Guard::Connection* c, FakeSockets&, int) { g.Handling(c); },
       seconds(3600), nullptr},
  };
  // Every case has its own descriptor, so what earlier cases left in the fake sockets does not mix
  // with it.
  int fd = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++fd;
    Guard::Connection* connection = guard().Opened(fd, Client());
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
    guard().Closed(connection);
  }
  EXPECT_EQ(guard().open(), 0u);
}

// The oldest connection of all is being handled and must be passed over; of the two idle ones, the
// one answered first has to go.
TEST_F(GuardTest, NearTheLimitTheLongestIdleConnectionGoesFirst) {
  ConnectionGuard::Connection* busy = guard().Opened(1, Client());
  guard().HeadStarted(busy);
  guard().BodyStarted(busy, 0);
  guard().Handling(busy);
  ConnectionGuard::Connection* idle_old = guard().Opened(2, Client());
  guard().Answered(idle_old);
  ConnectionGuard::Connection* idle_new = guard().Opened(3, Client());
  guard().Answered(idle_new);
  ASSERT_EQ(guard().open(), 3u);

  // Three are open and evict_from is 3, so one is shed, though the limit of 4 would still have had
  // room.
  EXPECT_TRUE(guard().Admit(Client()));  // at evict_from: the oldest idle one is closed
  EXPECT_EQ(sockets_.told.count(1), 0u);
  ASSERT_EQ(sockets_.told.count(2), 1u);
  EXPECT_EQ(sockets_.told[2], "");
  EXPECT_EQ(sockets_.told.count(3), 0u);
}

TEST_F(GuardTest, UnderPressureHeadlessConnectionsThenSlowBodiesAreShed) {
  Guard& g = guard();
  // Opens a connection that cannot be shed: in kHandling it is neither waiting for a head nor
  // sending a body. Each one takes the place of a connection just closed, so the guard stays full
  // at 4.
  auto handled = [&](int fd) {
    Guard::Connection* connection = g.Opened(fd, Client());
    g.HeadStarted(connection);
    g.BodyStarted(connection, 0);
    g.Handling(connection);
    return connection;
  };
  handled(1);
  Guard::Connection* slow_body = g.Opened(2, Client());
  g.HeadStarted(slow_body);
  g.BodyStarted(slow_body, 100000);
  Guard::Connection* slow_head = g.Opened(3, Client());
  g.HeadStarted(slow_head);
  Guard::Connection* silent = g.Opened(4, Client());
  ASSERT_EQ(g.open(), 4u);
  // Past the grace of one second, so the two connections without a head may be shed before the
  // slow body.
  Advance(seconds(2));
  // Full: the oldest without a whole head goes (answered, as it began one),
  // then the silent one (quietly), then the slowest body, then a new one.
  EXPECT_TRUE(g.Admit(Client()));
  EXPECT_EQ(sockets_.told.at(3), "HTTP/1.1 408");
  g.Closed(slow_head);
  handled(5);
  EXPECT_TRUE(g.Admit(Client()));
  EXPECT_EQ(sockets_.told.at(4), "");
  g.Closed(silent);
  // Opened at the current time, so it is within the grace, and the body that has sent nothing goes
  // before it.
  Guard::Connection* fresh = g.Opened(6, Client());
  EXPECT_TRUE(g.Admit(Client()));
  EXPECT_EQ(sockets_.told.at(2), "HTTP/1.1 408");
  EXPECT_EQ(sockets_.told.count(6), 0u);
  g.Closed(slow_body);
  handled(7);
  // Only handled connections are left besides the new one, so its grace no longer protects it. It
  // has sent nothing and is closed without an answer.
  EXPECT_TRUE(g.Admit(Client()));
  EXPECT_EQ(sockets_.told.at(6), "");
  g.Closed(fresh);
  handled(8);
  // Nothing left to shed: refused.
  EXPECT_FALSE(g.Admit(Client()));
  EXPECT_EQ(sockets_.told.size(), 4u);
}

TEST_F(GuardTest, HeadsGetLessTimeAsTheLimitNears) {
  options_.max_connections = 20;
  // Sweeps alone close connections here: the test never calls Admit, so nothing is shed.
  options_.evict_from = 20;
  std::vector<Guard::Connection*> waiting;
  for (int fd = 1; fd <= 10; ++fd) waiting.push_back(guard().Opened(fd, Client()));
  Advance(seconds(9));
  guard().Sweep();  // half full: the whole head time
  EXPECT_TRUE(sockets_.told.empty());
  for (int fd = 11; fd <= 20; ++fd) waiting.push_back(guard().Opened(fd, Client()));
  // The first ten have now waited 10.5 s and the others 1.5 s, all beyond the 1 s that is left at
  // the limit.
  Advance(milliseconds(1500));
  guard().Sweep();  // full: a tenth of it, 1 s, for the new ones too
  EXPECT_EQ(sockets_.told.size(), 20u);
}

TEST_F(GuardTest, AClientAddressOrIpv6Slash64HoldsAtMostItsShare) {
  options_.max_connections = 100;
  options_.evict_from = 100;
  options_.max_per_address = 2;
  IpPrefix proxy;
  ASSERT_TRUE(ParseIpPrefix("10.0.0.0/8", &proxy));
  options_.unlimited = {proxy};
  struct Case {
    const char* address;
    bool admitted;
  };
  const Case cases[] = {
      {"192.0.2.1", true},         {"192.0.2.1", true},       {"192.0.2.1", false},
      {"::ffff:192.0.2.1", false}, {"192.0.2.2", true},       {"2001:db8::1", true},
      {"2001:db8::2:3:4", true},   {"2001:db8::ffff", false}, {"2001:db8:0:1::1", true},
      {"10.1.1.1", true},          {"10.1.1.1", true},        {"10.1.1.1", true},
  };
  int fd = 0;
  std::vector<Guard::Connection*> first;
  for (const Case& c : cases) {
    EXPECT_EQ(guard().Admit(Client(c.address)), c.admitted) << c.address;
    if (c.admitted) {
      Guard::Connection* connection = guard().Opened(++fd, Client(c.address));
      if (fd == 1) first.push_back(connection);
    }
  }
  guard().Closed(first[0]);  // one of 192.0.2.1's closes: room for one more
  EXPECT_TRUE(guard().Admit(Client("192.0.2.1")));
}

TEST_F(GuardTest, TheBodyBudgetShedsSlowBodiesAndRefusesWhenNoneIs) {
  options_.body_budget = 1000;
  options_.small_body = 100;
  using Start = Guard::BodyStart;
  // Opens a connection and announces its body without calling Admit, so the connection limit plays
  // no part in this test.
  auto body = [&](int fd, uint64_t length) {
    Guard::Connection* connection = guard().Opened(fd, Client());
    guard().HeadStarted(connection);
    return std::make_pair(connection, guard().BodyStarted(connection, length));
  };
  auto [fast, fast_start] = body(1, 600);
  auto [stalled, stalled_start] = body(2, 300);
  auto [small, small_start] = body(3, 50);
  EXPECT_EQ(fast_start, Start::kGo);
  EXPECT_EQ(stalled_start, Start::kGo);
  EXPECT_EQ(small_start, Start::kGo);
  EXPECT_EQ(guard().reserved(), 950u);
  // Bodies that have only just begun are not judged: no room.
  EXPECT_EQ(body(4, 200).second, Start::kNoRoom);
  // Takes the reservation to 1010, above the budget of 1000.
  EXPECT_EQ(body(5, 60).second, Start::kGo);  // a small one always goes in
  Advance(seconds(2));
  // 590 bytes in 2 s is a pace of 295 a second, so the last 10 need far less than the 28 s left.
  // The body is not slow, whatever it has reserved.
  guard().BodyBytes(fast, 590);  // would arrive in time; the other sent nothing
  EXPECT_EQ(body(6, 200).second, Start::kGo);
  EXPECT_EQ(sockets_.told.at(2), "HTTP/1.1 408");
  EXPECT_EQ(sockets_.told.count(1), 0u);
  // 1010 less the 300 of the stalled body plus the new 200.
  EXPECT_EQ(guard().reserved(), 910u);
  // The stalled body is shut already, the one of 200 has only just begun and the fast one is on
  // time, so nothing could be freed.
  EXPECT_EQ(body(7, 400).second, Start::kNoRoom);  // shedding nothing
  EXPECT_EQ(sockets_.told.size(), 1u);
  guard().Handling(fast);
  guard().Answered(fast);
  guard().Closed(stalled);
  // Answering the fast body gives back its 600. The stalled one's share went when it was shed, so
  // Closed takes nothing more, and 50 + 60 + 200 remain.
  EXPECT_EQ(guard().reserved(), 310u);
}

TEST_F(GuardTest, ARefusedConnectionLingersUntilItsClientClosesOrItsTimeIsUp) {
  options_.linger_time = seconds(5);
  options_.max_lingering = 2;
  constexpr int kCopy = FakeSockets::kCopy;
  // Answered as usual: closed at once.
  ConnectionGuard::Connection* plain = guard().Opened(1, Client());
  guard().BodyStarted(plain, 0);
  guard().Handling(plain);
  guard().Answered(plain);
  guard().Closed(plain);
  EXPECT_EQ(guard().lingering(), 0u);
  // Refused while the body was arriving: lingers after the library closes it.
  for (int fd : {2, 3, 4}) {
    ConnectionGuard::Connection* refused = guard().Opened(fd, Client());
    guard().BodyStarted(refused, 0);
    guard().Refused(refused);
    // Puts the state back to waiting, as after any answer; the connection must linger all the
    // same.
    guard().Answered(refused);
    guard().Closed(refused);
  }
  EXPECT_EQ(guard().lingering(), 2u);  // the third is closed at once
  guard().Sweep();
  // One call to Drain per descriptor and sweep, each with the whole allowance.
  EXPECT_EQ(sockets_.drained[2 + kCopy], options_.linger_bytes_per_sweep);
  EXPECT_EQ(sockets_.drained[3 + kCopy], options_.linger_bytes_per_sweep);
  EXPECT_TRUE(sockets_.released.empty());

  sockets_.peer_closed[2 + kCopy] = true;
  guard().Sweep();
  EXPECT_EQ(sockets_.released, std::vector<int>{2 + kCopy});
  // Four seconds in, the other one is still within its 5 s; two more take it past them, and it is
  // released though its client never closed.
  Advance(seconds(4));
  guard().Sweep();
  EXPECT_EQ(guard().lingering(), 1u);
  Advance(seconds(2));
  guard().Sweep();
  EXPECT_EQ(sockets_.released, (std::vector<int>{2 + kCopy, 3 + kCopy}));
  EXPECT_EQ(guard().lingering(), 0u);

  // Stopping closes what still lingers.
  ConnectionGuard::Connection* last = guard().Opened(5, Client());
  guard().Refused(last);
  guard().Closed(last);
  // No thread was started, so this only releases what lingers.
  guard().Stop();
  EXPECT_EQ(sockets_.released.back(), 5 + kCopy);
  EXPECT_EQ(guard().lingering(), 0u);
}

}  // namespace
}  // namespace vokhost
