// Pressure on a running vokhost from several loopback addresses at once:
// bodies sent almost whole and then left unfinished, to make the server hold
// their memory, and more connections than the server takes (slow heads,
// silent connects, slow bodies), each one the server closes opened again at
// once, while a normal client on 127.0.0.1 asks for pages. The normal client
// must be served, and the server's memory must stay within its body budget.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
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
using vokhost::hostile::ConnectFrom;
using vokhost::hostile::DrainWithoutWaiting;
using vokhost::hostile::PeakResidentMegabytes;
using vokhost::hostile::ReadUntilClosed;
using vokhost::hostile::SendAll;
using vokhost::hostile::StatusLine;

// The loopback address 127.0.0.n.
std::string Loopback(int n) { return "127.0.0." + std::to_string(n); }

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
      return vokhost::hostile::kSlowHeadOpening;
    case Kind::kSilent:
      return "";
    default:
      return vokhost::hostile::kSlowBodyOpening;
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
        bool alive = slot.fd >= 0 && DrainWithoutWaiting(slot.fd);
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
    vokhost::hostile::RaiseOwnDescriptorLimit();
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
      ++statuses[StatusLine(ReadUntilClosed(fd, milliseconds(50)))];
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
