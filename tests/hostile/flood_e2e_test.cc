// Floods against a running vokhost: thousands of slow-head, idle keep-alive
// and slow-body connections and oversized argument lists, all from one
// loopback address (127.0.0.2), while a normal client on 127.0.0.1 asks for a
// page. The normal client's pages must stay quick, the server's memory
// bounded, and every slow connection must end at its deadline with a 408 (or
// quietly, when it was idle).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/vokhost_fixture.h"
#include "hostile/raw_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using vokhost::e2e::HttpClient;
using vokhost::e2e::HttpResult;
using vokhost::hostile::DrainWithoutWaiting;
using vokhost::hostile::PeakResidentMegabytes;
using vokhost::hostile::RaiseOwnDescriptorLimit;
using vokhost::hostile::ReadUntilClosed;
using vokhost::hostile::StatusLine;

constexpr char kAttacker[] = "127.0.0.2";
constexpr int kFloodConnections = 2000;

// A connection from kAttacker to the server, or -1.
int Connect(int port) { return vokhost::hostile::ConnectFrom(kAttacker, port); }

// Returns true iff all of bytes went.
bool Send(int fd, const std::string& bytes) {
  return vokhost::hostile::SendAll(fd, bytes) == bytes.size();
}

enum class Kind { kSlowHead, kIdleKeepAlive, kSlowBody };

const char* Name(Kind kind) {
  switch (kind) {
    case Kind::kSlowHead:
      return "slow heads";
    case Kind::kIdleKeepAlive:
      return "idle keep-alive connections";
    default:
      return "slow bodies";
  }
}

// What an attacking connection sends first.
std::string Opening(Kind kind) {
  switch (kind) {
    case Kind::kSlowHead:
      return vokhost::hostile::kSlowHeadOpening;
    case Kind::kIdleKeepAlive:
      return "GET /page.html HTTP/1.1\r\nHost: x\r\n\r\n";
    default:
      return vokhost::hostile::kSlowBodyOpening;
  }
}

// Holds `count` attacking connections of one kind: a slow one gets one more
// byte every second; one the server has closed is opened again.
class Flood {
 public:
  Flood(int port, Kind kind, int count) : port_(port), kind_(kind), fds_(count, -1) {
    // Every connection is attempted before the thread starts. From then until the join in the
    // destructor only that thread touches fds_, so the vector needs no lock.
    for (int& fd : fds_) Open(&fd);
    thread_ = std::thread([this] { Run(); });
  }
  ~Flood() {
    {
      // Run holds this mutex during a round and gives it up only while waiting, so stopping may
      // have to wait for a round to finish. Setting stop_ under it means the wake-up cannot be
      // missed.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }

 private:
  void Open(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = Connect(port_);
    if (*fd >= 0 && !Send(*fd, Opening(kind_))) {
      close(*fd);
      *fd = -1;
    }
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
      for (int& fd : fds_) {
        bool alive = fd >= 0 && DrainWithoutWaiting(fd);
        if (alive && kind_ != Kind::kIdleKeepAlive) alive = Send(fd, "a");
        if (!alive) Open(&fd);
      }
    }
  }

  const int port_;
  const Kind kind_;
  std::vector<int> fds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// The milliseconds each of `count` page requests took, each on a connection
// of its own from 127.0.0.1, spaced so that they span a few seconds.
std::vector<double> PageTimes(const std::string& base_url, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    HttpClient client(base_url);
    const Clock::time_point start = Clock::now();
    const HttpResult r = client.Get("/page.html");
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    EXPECT_EQ(r.status, 200) << r.error;
    std::this_thread::sleep_for(milliseconds(15));
  }
  return times;
}

// Takes a copy so that sorting leaves the caller's order alone. values must not be empty. With 200
// values, 0.99 gives index 198, the second largest, so one slow outlier is tolerated; with 50 it
// gives index 49, the largest.
double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

class Flooded : public vokhost::e2e::VokhostTest {
 protected:
  void SetUp() override {
    VokhostTest::SetUp();
    RaiseOwnDescriptorLimit();
  }
  bool Start(const std::string& config) {
    vokhost::e2e::ServerOptions options;
    options.site = MakeSite({{"page.html", "<p>a normal page</p>"}});
    options.config = config;
    return StartServer(options);
  }
};

TEST_F(Flooded, ANormalClientIsAnsweredQuicklyWhileOneAddressHoldsThousandsOfConnections) {
  ASSERT_TRUE(Start(""));
  for (Kind kind : {Kind::kSlowHead, Kind::kIdleKeepAlive, Kind::kSlowBody}) {
    SCOPED_TRACE(Name(kind));
    // Lives for one pass of the loop, so its destructor closes this kind's connections before the
    // next kind starts.
    Flood flood(server().port(), kind, kFloodConnections);
    std::this_thread::sleep_for(milliseconds(500));
    const std::vector<double> times = PageTimes(server().base_url(), 200);
    const double p50 = Percentile(times, 0.5), p99 = Percentile(times, 0.99);
    std::printf("%d %s: page p50 %.1f ms, p99 %.1f ms\n", kFloodConnections, Name(kind), p50, p99);
    EXPECT_LT(p99, 100.0);
  }
}

TEST_F(Flooded, SlowConnectionsEndAtTheirDeadlines) {
  ASSERT_TRUE(Start("[limits]\nhead_seconds = 1\nrequest_seconds = 4\nbody_min_rate = 1000\n"));
  struct Case {
    Kind kind;
    const char* status;  // "": closed without an answer
    milliseconds by;
  };
  const Case cases[] = {
      {Kind::kSlowHead, "HTTP/1.1 408 Request Timeout", milliseconds(3000)},
      {Kind::kIdleKeepAlive, "HTTP/1.1 200 OK", milliseconds(3000)},
      {Kind::kSlowBody, "HTTP/1.1 408 Request Timeout", milliseconds(4000)},
  };
  std::vector<std::thread> threads;
  for (const Case& c : cases) {
    // c refers to an element of cases, which outlives the threads because they are joined below.
    // The trace is set inside the thread because GoogleTest keeps traces per thread.
    threads.emplace_back([&c, this] {
      SCOPED_TRACE(Name(c.kind));
      const int fd = Connect(server().port());
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(Send(fd, Opening(c.kind)));
      const Clock::time_point start = Clock::now();
      // A slow client goes on sending a byte now and then.
      std::string answer;
      bool closed = false;
      // Reading in slices of 300 ms leaves room for a byte in between, about 3 a second, far below
      // the configured body_min_rate of 1000.
      while (!closed && Clock::now() - start < c.by) {
        answer += ReadUntilClosed(fd, milliseconds(300), &closed);
        if (c.kind != Kind::kIdleKeepAlive) Send(fd, "a");
      }
      EXPECT_TRUE(closed) << answer;
      EXPECT_EQ(StatusLine(answer), c.status);
      // The idle connection got its one answer and nothing more.
      EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
      close(fd);
    });
  }
  for (std::thread& t : threads) t.join();
  // Read after the joins, when all three connections have ended: the slow head and slow body make
  // the two 408s, the idle one the single quiet close. The newline in each expected line stops 2
  // from matching 20.
  const HttpResult metrics = client().Get("/_vokhost/metrics");
  for (const char* line :
       {"vokhost_timed_out_connections_total 2\n", "vokhost_idle_closed_connections_total 1\n",
        "vokhost_requests_total{code=\"408\"} 2\n", "vokhost_refused_connections_total 0\n"}) {
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << metrics.body;
  }
}

TEST_F(Flooded, NearTheConnectionLimitIdleConnectionsMakeRoom) {
  // Both limits are 64, so the flooding address alone may fill the server, and its 200 connections
  // are retried every second. A page gets in only if an idle connection gives way.
  ASSERT_TRUE(Start("[limits]\nconnections = 64\nconnections_per_address = 64\n"));
  Flood flood(server().port(), Kind::kIdleKeepAlive, 200);
  std::this_thread::sleep_for(milliseconds(500));
  const std::vector<double> times = PageTimes(server().base_url(), 50);
  EXPECT_LT(Percentile(times, 0.99), 100.0);
}

TEST_F(Flooded, ArgumentFloodsAreRefusedWithinBoundedMemory) {
  ASSERT_TRUE(Start(""));
  std::string body;
  for (int i = 0; i < 2000000; ++i) body += "a=1&";  // 8 MB, two million arguments
  const std::string request =
      "POST /page.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const double before = PeakResidentMegabytes(server().pid());
  std::vector<std::thread> floods;
  std::vector<std::string> answers(7);
  // Each thread writes only its own element, and the vector is not resized while they run. A
  // thread that cannot connect or send leaves its answer empty, which fails the status check
  // below.
  for (std::string& answer : answers) {
    floods.emplace_back([&] {
      const int fd = Connect(server().port());
      if (fd < 0) return;
      bool closed = false;
      if (Send(fd, request)) answer = ReadUntilClosed(fd, milliseconds(20000), &closed);
      close(fd);
    });
  }
  for (std::thread& t : floods) t.join();
  for (const std::string& answer : answers) {
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 413 Content Too Large");
  }
  // The peak never falls, so one reading after the floods still shows the highest use during them.
  // The seven bodies alone come to 56 MB.
  const double peak = PeakResidentMegabytes(server().pid());
  std::printf("seven 8 MB argument floods: peak resident memory %.0f MB (%.0f MB before)\n", peak,
              before);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's own memory hides the server's";
#endif
  EXPECT_LT(peak, 200.0);
}

}  // namespace
