// Pressure on a running vokhost from several loopback addresses at once:
// bodies sent almost whole and then left unfinished, to make the server hold
// their memory, and more connections than the server takes (slow heads,
// silent connects, slow bodies), each one the server closes opened again at
// once, while a normal client on 127.0.0.1 asks for pages. The normal client
// must be served, and the server's memory must stay within its body budget.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/vokhost_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using vokhost::e2e::HttpClient;
using vokhost::e2e::HttpResult;

// The loopback address 127.0.0.n.
std::string Loopback(int n) { return "127.0.0." + std::to_string(n); }

// A connection from `from` to the server's port, or -1. Sends give up after
// `send_timeout`.
int ConnectFrom(const std::string& from, int port, milliseconds send_timeout) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(send_timeout.count() / 1000);
  timeout.tv_usec = static_cast<suseconds_t>(send_timeout.count() % 1000 * 1000);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends as much of bytes as the socket takes before its send timeout.
size_t SendAll(int fd, std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return sent;
}

// What the server has written on fd within `limit`, until it closes it.
std::string ReadAnswer(int fd, milliseconds limit) {
  std::string answer;
  const Clock::time_point end = Clock::now() + limit;
  for (Clock::time_point now; (now = Clock::now()) < end;) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(end - now).count();
    if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 1))) <= 0) continue;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer;
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find('\r')); }

// The server's peak resident memory in megabytes (VmHWM), or -1.
double PeakResidentMegabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

enum class Kind { kSlowHead, kSilent, kSlowBody };

const char* Name(Kind kind) {
  switch (kind) {
    case Kind::kSlowHead:
      return "slow heads";
    case Kind::kSilent:
      return "silent connects";
    default:
      return "slow bodies";
  }
}

std::string Opening(Kind kind) {
  switch (kind) {
    case Kind::kSlowHead:
      return "GET /page.html HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    case Kind::kSilent:
      return "";
    default:
      return "POST /page.html HTTP/1.1\r\nHost: x\r\n"
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\n";
  }
}

// Holds `per_address` connections of one kind from each of `addresses`: a
// slow one sends one more byte every second, and one the server closes is
// opened again at once (at most every 50 ms per slot, as a client whose
// connects take a loopback round trip would).
class Siege {
 public:
  Siege(int port, Kind kind, const std::vector<std::string>& addresses, int per_address)
      : port_(port), kind_(kind) {
    for (const std::string& address : addresses) {
      for (int i = 0; i < per_address; ++i) slots_.push_back({address, -1, {}});
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Siege() {
    stop_ = true;
    thread_.join();
    for (const Slot& slot : slots_) {
      if (slot.fd >= 0) close(slot.fd);
    }
  }
  // Connections opened so far, first ones included.
  int opened() const { return opened_; }

 private:
  struct Slot {
    std::string address;
    int fd;
    Clock::time_point opened;
  };
  void Open(Slot* slot) {
    if (slot->fd >= 0) close(slot->fd);
    slot->opened = Clock::now();
    slot->fd = ConnectFrom(slot->address, port_, milliseconds(100));
    const std::string opening = Opening(kind_);
    if (slot->fd >= 0 && SendAll(slot->fd, opening) != opening.size()) {
      close(slot->fd);
      slot->fd = -1;
    }
    ++opened_;
  }
  void Run() {
    Clock::time_point next_drip = Clock::now() + std::chrono::seconds(1);
    while (!stop_) {
      const Clock::time_point now = Clock::now();
      const bool drip = kind_ != Kind::kSilent && now >= next_drip;
      if (drip) next_drip = now + std::chrono::seconds(1);
      for (Slot& slot : slots_) {
        bool alive = slot.fd >= 0;
        char buffer[4096];
        for (ssize_t n; alive && (n = recv(slot.fd, buffer, sizeof buffer, MSG_DONTWAIT)) != -1;) {
          alive = n > 0;
        }
        if (alive && drip) alive = SendAll(slot.fd, "a") == 1;
        if (!alive && now - slot.opened >= milliseconds(50)) Open(&slot);
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  const int port_;
  const Kind kind_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0};
  std::thread thread_;
};

// How many of `count` page requests from 127.0.0.1, each on a connection of
// its own and given two seconds, were answered with the page.
int ProbesAnswered(const std::string& base_url, int count) {
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    HttpClient client(base_url);
    client.SetTimeout(2);
    if (client.Get("/page.html").status == 200) ++answered;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return answered;
}

class Pressed : public vokhost::e2e::VokhostTest {
 protected:
  void SetUp() override {
    VokhostTest::SetUp();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  bool Start(const std::string& config) {
    vokhost::e2e::ServerOptions options;
    options.site = MakeSite({{"page.html", "<p>a normal page</p>"}});
    options.config = config;
    return StartServer(options);
  }
};

TEST_F(Pressed, ANormalClientIsServedWhileManyAddressesHoldMoreConnectionsThanTheServerTakes) {
  ASSERT_TRUE(Start("[limits]\nconnections = 128\n"));
  std::vector<std::string> attackers;
  for (int n = 2; n <= 5; ++n) attackers.push_back(Loopback(n));  // 4 x 64 = 256 connections
  for (Kind kind : {Kind::kSlowHead, Kind::kSilent, Kind::kSlowBody}) {
    SCOPED_TRACE(Name(kind));
    Siege siege(server().port(), kind, attackers, 64);
    std::this_thread::sleep_for(milliseconds(500));
    const int answered = ProbesAnswered(server().base_url(), 160);
    std::printf(
        "%s, 256 connections from 4 addresses against 128: %d of 160 probes answered "
        "(%d connections opened)\n",
        Name(kind), answered, siege.opened());
    EXPECT_GE(answered, 156);
  }
  EXPECT_EQ(server().Stop(), 0);  // and no race reported by a sanitizer's build
}

TEST_F(Pressed, UnfinishedBodiesAreHeldWithinTheBodyBudget) {
  ASSERT_TRUE(Start(""));
  // 96 connections from 8 addresses, each sending 7.9 MB of an 8 MB body and
  // then nothing more.
  constexpr int kAddresses = 8, kPerAddress = 12;
  constexpr size_t kLength = 8000000, kSent = 7900000;
  const std::string head =
      "POST /page.html HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(kLength) + "\r\n\r\n";
  const std::string body(kSent, 'a');
  const double before = PeakResidentMegabytes(server().pid());
  std::vector<std::vector<int>> fds(kAddresses);
  std::vector<std::thread> senders;
  const Clock::time_point start = Clock::now();
  for (int a = 0; a < kAddresses; ++a) {
    senders.emplace_back([&, a] {
      for (int i = 0; i < kPerAddress; ++i) {
        const int fd = ConnectFrom(Loopback(10 + a), server().port(), milliseconds(300));
        if (fd < 0) continue;
        fds[a].push_back(fd);
        if (SendAll(fd, head) == head.size()) SendAll(fd, body);
      }
    });
  }
  for (std::thread& t : senders) t.join();
  const double sending = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(milliseconds(1500));
  const double held = PeakResidentMegabytes(server().pid());

  // A normal client's own upload of 4 MB goes in: the stalled bodies are
  // the first to go.
  HttpClient normal(server().base_url());
  const HttpResult upload = normal.Send("POST", "/page.html", std::string(4000000, 'b'),
                                        {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(upload.status, 200) << upload.error;

  std::map<std::string, int> statuses;
  for (const std::vector<int>& list : fds) {
    for (int fd : list) {
      ++statuses[StatusLine(ReadAnswer(fd, milliseconds(50)))];
      close(fd);
    }
  }
  std::printf(
      "96 unfinished 8 MB bodies from 8 addresses, sent in %.1f s: peak resident memory "
      "%.0f MB (%.0f MB before)\n",
      sending, held, before);
  for (const auto& [status, count] : statuses) {
    std::printf("  %d answered \"%s\"\n", count, status.c_str());
  }
  EXPECT_GT(statuses["HTTP/1.1 503 Service Unavailable"], 0);
  EXPECT_EQ(server().Stop(), 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory hides the server's";
#endif
  EXPECT_LT(held, 256.0 + 64.0);
}

}  // namespace
