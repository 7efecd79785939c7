// Attacks by a member, a stranger and a flooder against a running vokhost
// with the real module, each bounded in time and count on loopback: looks
// at a guard that must not crowd out paid passes, spent passes replayed
// after a restart, a stranger guessing the administrator's name, and a
// flood of new names that must leave room for the owners' logins.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/members_site.h"
#include "e2e/vokhost_fixture.h"

namespace vokhost::e2e {
namespace {

using Clock = std::chrono::steady_clock;

class AttackTest : public VokhostTest {
 protected:
  // fresh_logins: no login is remembered, each is checked afresh.
  void StartMembersSite(bool fresh_logins = false) {
    options_.site = MakeSite(MembersSite("WELCOME"));
    options_.users = {{"root", "administrator"}, {"ann", "ann-password"}};
    options_.groups = {{"ann", "members"}};
    options_.config = kMembersProtection;
    if (fresh_logins)
      options_.config.insert(std::strlen("[protection]\n"), "login_cache_seconds = 0\n");
    ASSERT_TRUE(StartServer(options_));
  }
  std::string Credits(const std::string& user) {
    HttpClient anonymous(server().base_url());
    return anonymous.Get(HttpClient::WithQuery("/credits.html", {{"username", user}})).body;
  }
  // Runs body on `threads` threads until it returns false or `limit` passes.
  static void Flood(int threads, std::chrono::milliseconds limit,
                    const std::function<bool(int thread, int round)>& body) {
    auto deadline = Clock::now() + limit;
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        for (int i = 0; Clock::now() < deadline && body(t, i); ++i) {
        }
      });
    }
    for (std::thread& t : running) t.join();
  }

  ServerOptions options_;
};

TEST_F(AttackTest, LooksAtAGuardTakeNoRoomAndSpentPassesOutliveARestart) {
  StartMembersSite();
  ASSERT_EQ(client()
                .Get(HttpClient::WithQuery("/add.html", {{"username", "ann"}, {"amount", "12"}}))
                .body,
            "Yes");
  // A member looks at the guard as fast as four connections go.
  std::atomic<int> looks{0};
  std::vector<std::unique_ptr<HttpClient>> lookers;
  for (int t = 0; t < 4; ++t) {
    lookers.push_back(std::make_unique<HttpClient>(server().base_url()));
    lookers.back()->SetLogin("ann", "ann-password");
  }
  Flood(4, std::chrono::milliseconds(3000), [&](int t, int) {
    if (lookers[t]->Send("HEAD", "/members/", "").status == 302) ++looks;
    return looks.load() < 2000;
  });
  EXPECT_GE(looks.load(), 500);
  EXPECT_EQ(Credits("ann"), "12");
  // Every paid pass opens the page once; the charge and the pass go together.
  client().SetLogin("ann", "ann-password");
  std::vector<std::string> spent;
  int opened = 0;
  for (int i = 0; i < 10; ++i) {
    HttpResult guard = client().Get("/members/");
    ASSERT_EQ(guard.status, 302);
    HttpResult page = client().Get(guard.Header("Location"));
    opened += page.status == 200;
    spent.push_back(guard.Header("Location"));
  }
  EXPECT_EQ(opened, 10);
  EXPECT_EQ(Credits("ann"), "2");
  // A restart forgets nothing: no spent pass opens the page again.
  server().Stop();
  ASSERT_TRUE(StartServer(options_));
  client().SetLogin("ann", "ann-password");
  int replayed = 0;
  for (const std::string& location : spent) replayed += client().Get(location).status == 200;
  EXPECT_EQ(replayed, 0);
  HttpResult guard = client().Get("/members/");
  ASSERT_EQ(guard.status, 302);
  EXPECT_EQ(client().Get(guard.Header("Location")).status, 200);
}

TEST_F(AttackTest, AStrangerGuessingTheAdministratorsNameLocksNobodyOut) {
  StartMembersSite(true);
  // Twelve wrong guesses as root, from rotating addresses.
  int refused = 0;
  for (int i = 0; i < 12; ++i) {
    HttpClient guesser(server().base_url());
    guesser.SetSourceAddress("127.0.5." + std::to_string(i % 3 + 1));
    guesser.SetLogin("root", "guess" + std::to_string(i));
    long status = guesser.Get("/admin/").status;
    refused += status == 401 || status == 429;
  }
  EXPECT_EQ(refused, 12);
  HttpClient held(server().base_url());
  held.SetSourceAddress("127.0.5.1");
  held.SetLogin("root", "administrator");
  EXPECT_EQ(held.Get("/admin/").status, 429);
  // The owner, from an address that has not been failing, gets in, again
  // and again (no login cache: each is checked afresh).
  HttpClient owner(server().base_url());
  owner.SetSourceAddress("127.0.5.9");
  owner.SetLogin("root", "administrator");
  int admitted = 0;
  for (int i = 0; i < 6; ++i) admitted += owner.Get("/admin/").status == 200;
  EXPECT_EQ(admitted, 6);
}

TEST_F(AttackTest, AFloodOfNewNamesLeavesRoomForTheOwnersLogin) {
  StartMembersSite(true);
  HttpClient owner(server().base_url());
  owner.SetSourceAddress("127.0.6.250");
  owner.SetLogin("root", "administrator");
  ASSERT_EQ(owner.Get("/admin/").status, 200);
  // 1,000 addresses, each try a new name, from 96 connections at once.
  std::atomic<bool> stop{false};
  std::atomic<int> tries{0}, busy{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 96; ++t) {
    flood.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        int n = (t * 7919 + i) % 1000;
        HttpClient one(server().base_url());
        one.SetSourceAddress("127.7." + std::to_string(n / 250) + "." +
                             std::to_string(n % 250 + 1));
        one.SetLogin("n" + std::to_string(t) + "x" + std::to_string(i), "not-the-password");
        long status = one.Get("/admin/").status;
        ++tries;
        busy += status == 503;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  int admitted = 0;
  for (int i = 0; i < 10; ++i) {
    admitted += owner.Get("/admin/").status == 200;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  stop = true;
  for (std::thread& t : flood) t.join();
  EXPECT_EQ(admitted, 10) << tries.load() << " flood tries, " << busy.load() << " busy";
  std::printf("flood: %d tries, %d busy; owner: %d of 10 admitted\n", tries.load(), busy.load(),
              admitted);
}

}  // namespace
}  // namespace vokhost::e2e
