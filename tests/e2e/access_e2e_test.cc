// End-to-end tests of who may do what: groups on protected prefixes, guarded
// pages reached only through their guard, logins that give nothing away and
// hold guessing clients back, and the smaller checks on addresses and
// origins.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "e2e/members_site.h"
#include "e2e/vokhost_fixture.h"

namespace vokhost::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The members' site with a welcome page that tells the member's credits, and
// a few pages more.
std::map<std::string, std::string> AccessSite() {
  std::map<std::string, std::string> site = MembersSite(
      "WELCOME " + CreditBankTag("mode=\"queryCredits\" username=\"{{cgi:REMOTE_USER}}\""));
  site["user.html"] = CreditBankTag("mode=\"queryUser\" username=\"{{form:username}}\"");
  site["ads/index.html"] = "ADS";
  site["plain.html"] = "PLAIN";
  return site;
}

class AccessTest : public VokhostTest {
 protected:
  void StartMembersSite() {
    ServerOptions options;
    options.site = MakeSite(AccessSite());
    options.users = {{"root", "administrator"}, {"ann", "ann-password"}, {"bob", "bob-password"}};
    options.groups = {{"ann", "members"}, {"bob", "members,readers"}};
    options.config = kMembersProtection;
    ASSERT_TRUE(StartServer(options));
    for (const char* member : {"ann", "bob"}) {
      ASSERT_EQ(
          client()
              .Get(HttpClient::WithQuery("/add.html", {{"username", member}, {"amount", "3"}}))
              .body,
          "Yes");
    }
  }
  std::string Credits(const std::string& user) {
    client().SetLogin("", "");
    return client().Get(HttpClient::WithQuery("/credits.html", {{"username", user}})).body;
  }
  // Runs `vokhost ARGS` with input on standard input; returns the exit status.
  static int Vokhost(const std::string& args, const std::string& input) {
    std::string command = std::string(kVokhostBinary) + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) return -1;
    std::fputs(input.c_str(), pipe);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Tells 401, no valid login, from 403, a valid login without the right group. For ann at /members/
// the 302 is the guard page running, which means she was admitted. root opens /admin/ but gets 403
// at /members/, because that prefix admits only its own group.
TEST_F(AccessTest, EachPrefixAdmitsOnlyItsGroups) {
  StartMembersSite();
  struct Case {
    const char* user;
    const char* password;
    const char* path;
    long status;
  } cases[] = {
      {"ann", "ann-password", "/admin/", 403},      {"ann", "ann-password", "/_vokhost/", 403},
      {"ann", "ann-password", "/members/", 302},    {"root", "administrator", "/admin/", 200},
      {"root", "administrator", "/_vokhost/", 200}, {"root", "administrator", "/members/", 403},
      {"ann", "wrong-password", "/admin/", 401},    {"", "", "/members/", 401},
  };
  for (const Case& c : cases) {
    client().SetLogin(c.user, c.password);
    HttpResult result = client().Get(c.path);
    EXPECT_EQ(result.status, c.status) << c.user << " " << c.path;
    // Only a missing or wrong login asks for another one.
    EXPECT_EQ(result.Header("WWW-Authenticate").empty(), c.status != 401) << c.user << c.path;
  }
}

TEST_F(AccessTest, GuardedPageOpensOnceAfterItsGuardForItsLoginOnly) {
  StartMembersSite();
  client().SetLogin("ann", "ann-password");
  // Being a member is not enough: without a pass the guarded page stays shut.
  EXPECT_EQ(client().Get("/members/welcome.html").status, 403);
  HttpResult guard = client().Get("/members/");
  ASSERT_EQ(guard.status, 302) << guard.body;
  const std::string location = guard.Header("Location");
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  ASSERT_EQ(location.rfind("/members/welcome.html?vokhost_guard=", 0), 0u) << location;
  HttpResult bob_tries;
  {
    // A client of his own keeps ann's login in place. bob is a member with credits, so he is
    // refused only because the pass belongs to ann.
    HttpClient bob(server().base_url());
    bob.SetLogin("bob", "bob-password");
    bob_tries = bob.Get(location);
  }
  EXPECT_EQ(bob_tries.status, 403);
  // Comes after bob's attempt on purpose: his try must not use up ann's pass.
  HttpResult page = client().Get(location);
  EXPECT_EQ(page.status, 200);
  // The guard took one of her 3 credits before this page printed the balance.
  EXPECT_EQ(page.body, "WELCOME 2");
  EXPECT_EQ(page.Header("Cache-Control"), "no-store");
  EXPECT_EQ(client().Get(location).status, 403);  // reloaded
  // One credit in all: neither the refused first visit, bob's attempt nor the reload cost her
  // another.
  EXPECT_EQ(Credits("ann"), "2");
  EXPECT_EQ(Credits("bob"), "3");
}

TEST_F(AccessTest, TheDemoMembersAreaAdmitsMembersThroughItsGuard) {
  // The demo configuration's own protection over the demo site.
  std::string demo = ReadFile(fs::path(kDemoSite).parent_path() / "vokhost.toml");
  size_t start = demo.find("[protection]");
  size_t end = demo.find("[files]");
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos);
  ServerOptions options;
  options.users = {{"admin", "administrator"}, {"alice", "alice-password"}};
  options.groups = {{"alice", "members"}};
  options.config = demo.substr(start, end - start);
  ASSERT_TRUE(StartServer(options));
  fs::path seed = MakeSite({{"seed.html", CreditBankTag("mode=\"addUser\" group=\"members\" "
                                                        "username=\"alice\" amount=\"2\"")}});
  int status = -1;
  EXPECT_EQ(RunVokhost({"render", "/seed.html", "--root", seed.string(), "--state",
                        server().state_dir().string(), "--module", kRealModule},
                       &status),
            "Yes");
  EXPECT_EQ(status, 0);

  client().SetLogin("alice", "alice-password");
  EXPECT_EQ(client().Get("/admin/credits.html").status, 403);
  EXPECT_EQ(client().Get("/credit/members/welcome.html").status, 403);
  HttpResult guard = client().Get("/credit/members/");
  ASSERT_EQ(guard.status, 302);
  HttpResult welcome = client().Get(guard.Header("Location"));
  EXPECT_EQ(welcome.status, 200);
  EXPECT_NE(welcome.body.find("Welcome, member"), std::string::npos) << welcome.body;
  EXPECT_EQ(client().Get(guard.Header("Location")).status, 403);
  client().SetLogin("admin", "administrator");
  EXPECT_EQ(client().Get("/credit/members/").status, 403);
  EXPECT_EQ(client().Get("/admin/credits.html").status, 200);
}

TEST_F(AccessTest, HeadAndOptionsRunThePageButChangeNothing) {
  StartMembersSite();
  client().SetLogin("ann", "ann-password");
  HttpResult get = client().Get("/members/");
  ASSERT_EQ(get.status, 302);
  // The GET is the one request here that spends, 3 - 1 = 2. The loop then has to leave the balance
  // at 2.
  EXPECT_EQ(Credits("ann"), "2");
  for (const char* method : {"HEAD", "OPTIONS"}) {
    // Needed in each round because Credits has cleared the login.
    client().SetLogin("ann", "ann-password");
    HttpResult look = client().Send(method, "/members/", "");
    EXPECT_EQ(look.status, 302) << method;
    const std::string location = look.Header("Location");
    EXPECT_EQ(location.rfind("/members/welcome.html?vokhost_guard=", 0), 0u) << method;
    EXPECT_EQ(look.Header("Cache-Control"), get.Header("Cache-Control")) << method;
    // The pass a look hands out opens nothing.
    EXPECT_EQ(client().Get(location).status, 403) << method;
    EXPECT_EQ(Credits("ann"), "2") << method;
    // The add page runs and answers 200, but its work must not be kept, so carl is still unknown
    // afterwards.
    HttpResult increment = client().Send(
        method, HttpClient::WithQuery("/add.html", {{"username", "carl"}, {"amount", "1"}}), "");
    EXPECT_EQ(increment.status, 200) << method;
    EXPECT_EQ(client().Get("/user.html?username=carl").body, "No") << method;
  }
  EXPECT_EQ(client().Send("OPTIONS", "/plain.html", "").Header("Allow"),
            "GET, HEAD, POST, OPTIONS");
}

TEST_F(AccessTest, UnknownUserCostsWhatAWrongPasswordCosts) {
  StartMembersSite();
  // A known and an unknown try are timed back to back, in turns which goes
  // first, and compared as a pair: a change of load on the machine then
  // falls on one pair, not on every try of one kind. Each try comes from its
  // own address, and each known user fails fewer times than the free
  // failures, so that nothing is held back.
  const char* known[] = {"root", "ann", "bob"};
  // Makes one failed login and returns its time in milliseconds. Round i comes from 127.0.10.(i+1)
  // for a known user and from 127.0.20.(i+1) for an unknown one. With nine rounds over three
  // names, each known user fails three times.
  auto try_login = [&](bool is_known, int i) {
    HttpClient one(server().base_url());
    one.SetSourceAddress("127.0." + std::to_string(is_known ? 10 : 20) + "." +
                         std::to_string(i + 1));
    one.SetLogin(is_known ? known[i % 3] : "nobody" + std::to_string(i), "not-the-password");
    // The clock starts after the client is set up, so only the request is measured.
    auto start = Clock::now();
    EXPECT_EQ(one.Get("/members/").status, 401);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::vector<double> ratios;
  std::string times;
  for (int i = 0; i < 9; ++i) {
    double wrong = 0, unknown = 0;
    if (i % 2 == 0) {
      wrong = try_login(true, i);
      unknown = try_login(false, i);
    } else {
      unknown = try_login(false, i);
      wrong = try_login(true, i);
    }
    // A ratio within the pair cancels load that slows both tries alike.
    ratios.push_back(unknown / wrong);
    times += " " + std::to_string(unknown) + "/" + std::to_string(wrong);
  }
  std::sort(ratios.begin(), ratios.end());
  // The median, the fifth of nine sorted ratios, ignores a few disturbed pairs. The bounds of a
  // third and three are wide because this is about the order of magnitude, not equal times.
  const double ratio = ratios[ratios.size() / 2];
  // Without a stand-in check an unknown user answers about 50 times faster.
  EXPECT_GT(ratio, 1.0 / 3) << "unknown/wrong password, ms:" << times;
  EXPECT_LT(ratio, 3.0) << "unknown/wrong password, ms:" << times;
}

TEST_F(AccessTest, GuessingClientIsHeldBackWhileOthersAreServed) {
  StartMembersSite();
  HttpClient guesser(server().base_url());
  guesser.SetSourceAddress("127.0.0.30");
  // Each failure uses another name, so what adds up to five is the address, not the user.
  for (int i = 0; i < 5; ++i) {
    guesser.SetLogin("guess" + std::to_string(i), "not-the-password");
    EXPECT_EQ(guesser.Get("/members/").status, 401) << i;
  }
  // The password is right this time. It is refused all the same, since otherwise a held-back
  // client could still learn when it has guessed well.
  guesser.SetLogin("ann", "ann-password");
  HttpResult held = guesser.Get("/members/");
  EXPECT_EQ(held.status, 429);
  EXPECT_GE(std::atoi(held.Header("Retry-After").c_str()), 1);
  client().SetLogin("ann", "ann-password");
  // The same login from another address is served, so ann is not locked out by someone else's
  // guesses.
  EXPECT_EQ(client().Get("/members/").status, 302);

  // Guessing connections from many addresses, each address new so that no
  // throttle stops them, keep the password checks busy; a plain page for
  // another client keeps its latency, because those checks run away from
  // the request workers.
  std::atomic<bool> stop{false};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 64; ++t) {
    guessers.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        HttpClient one(server().base_url());
        // The thread number is the third part of the address, so threads never share one. The last
        // part runs from 1 to 250 and then starts again.
        one.SetSourceAddress("127.1." + std::to_string(t) + "." + std::to_string(i % 250 + 1));
        one.SetLogin("g" + std::to_string(t) + "x" + std::to_string(i), "not-the-password");
        one.Get("/admin/");
      }
    });
  }
  // Gives the guessers time to pile up work before the first page is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  HttpClient plain(server().base_url());
  // An address that no guesser uses, so this client's requests are not counted with theirs.
  plain.SetSourceAddress("127.0.0.2");
  std::vector<double> times;
  for (int i = 0; i < 15; ++i) {
    auto start = Clock::now();
    EXPECT_EQ(plain.Get("/plain.html").body, "PLAIN");
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // The threads loop until they see this, so it must be set before they are joined.
  stop = true;
  for (std::thread& t : guessers) t.join();
  std::sort(times.begin(), times.end());
  // The median of 15 tolerates single slow answers.
  EXPECT_LT(times[times.size() / 2], 100.0) << "median of a plain page under guessing, in ms";
  // The server is stopped before its log is read, so that nothing is still being written.
  EXPECT_EQ(server().Stop(), 0);
  std::string log = ReadFile(server().state_dir() / "logs" / "vokhost.log");
  size_t first = log.find("logins from 127.0.0.30 held back after 5 failures");
  EXPECT_NE(first, std::string::npos) << log;
  // Searching on from just behind the first match shows that the message is logged once for the
  // address, not again for the request that was held back.
  EXPECT_EQ(log.find("logins from 127.0.0.30 held back", first + 1), std::string::npos);
}

// Stop waits for requests whose login check runs on the login threads; one
// answered at once (a remembered login) must wake it as well.
TEST_F(AccessTest, StopsWhileLoggedInRequestsArrive) {
  StartMembersSite();
  // Set only after Stop has returned, so requests keep arriving during the whole shutdown.
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([this, &done] {
      HttpClient own(server().base_url());
      // One login for all requests: after it has been checked once, later requests can be answered
      // from the remembered login.
      own.SetLogin("root", "administrator");
      while (!done.load()) own.Get("/admin/index.html");
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Stop must return by itself with status 0 while the clients are still sending. What they
  // receive meanwhile is not checked, because connections fail once the server is gone.
  EXPECT_EQ(server().Stop(), 0);
  done = true;
  for (std::thread& t : clients) t.join();
}

TEST_F(AccessTest, FirstLoginPageNamesNoPathOfTheMachine) {
  // Started without any logins, so the page has to explain how to make the first one. It may name
  // the command but not where the server keeps its files, because anyone can open it.
  ASSERT_TRUE(StartServer());
  HttpResult result = client().Get("/_vokhost/");
  EXPECT_EQ(result.status, 401);
  EXPECT_NE(result.body.find("vokhost passwd"), std::string::npos) << result.body;
  EXPECT_EQ(result.body.find(server().state_dir().string()), std::string::npos) << result.body;
  EXPECT_EQ(result.body.find("/users"), std::string::npos) << result.body;
}

TEST_F(AccessTest, PasswdAndGroupCommands) {
  const fs::path users = work_dir() / "users";
  // Quoted for the shell, since the work directory's path could hold spaces.
  const std::string file = "'" + users.string() + "'";
  // The refused password must leave no file behind, as the next login added would then not be the
  // first one in it.
  EXPECT_NE(Vokhost("passwd " + file + " ann", "short\n"), 0);
  EXPECT_FALSE(fs::exists(users));
  EXPECT_NE(Vokhost("passwd '" + (work_dir() / "missing" / "users").string() + "' ann",
                    "long-enough-password\n"),
            0);
  // A missing directory is an error and is not created, so a mistyped path leaves nothing on the
  // disk.
  EXPECT_FALSE(fs::exists(work_dir() / "missing"));
  // The first login of a new file is an administrator; later ones join no
  // group unless told.
  EXPECT_EQ(Vokhost("passwd " + file + " root", "long-enough-password\n"), 0);
  EXPECT_EQ(Vokhost("passwd --allow-short " + file + " ann", "short\n"), 0);
  EXPECT_EQ(Vokhost("passwd " + file + " bob --group members,readers", "bob-password\n"), 0);
  // ann was added without a group; this command gives her one afterwards and asks for no password.
  EXPECT_EQ(Vokhost("group " + file + " ann members", ""), 0);
  EXPECT_NE(Vokhost("group " + file + " nobody members", ""), 0);
  // A space is not allowed in a group name.
  EXPECT_NE(Vokhost("group " + file + " ann 'bad group'", ""), 0);
  std::string content = ReadFile(users);
  // The line break in front shows that ann's line follows another one, and the "$" after the colon
  // that a hash is stored and not the password as typed.
  EXPECT_NE(content.find("\nann:$"), std::string::npos) << content;
  for (const char* line : {":admin\n", ":members\n", ":members,readers\n"}) {
    EXPECT_NE(content.find(line), std::string::npos) << line << content;
  }
  // A changed password keeps the groups.
  EXPECT_EQ(Vokhost("passwd " + file + " bob", "another-password\n"), 0);
  EXPECT_NE(ReadFile(users).find(":members,readers\n"), std::string::npos);
}

TEST_F(AccessTest, DoubleSlashRedirectsOnThisHostAndOriginsAreCompared) {
  StartMembersSite();
  // A browser reads a Location that starts with two slashes as the name of another host. The
  // leading slashes are therefore reduced to one before the closing slash is added, and the query
  // is kept.
  for (const auto& [path, location] : std::vector<std::pair<std::string, std::string>>{
           {"//ads", "/ads/"}, {"///ads?x=1", "/ads/?x=1"}, {"/ads", "/ads/"}}) {
    HttpResult result = client().Get(path);
    EXPECT_EQ(result.status, 301) << path;
    EXPECT_EQ(result.Header("Location"), location) << path;
  }
  client().SetLogin("root", "administrator");
  const std::string own = server().base_url();
  // Spaces after a value are ignored and a repeated equal origin passes, but one foreign origin
  // among several is enough for 403. The last case has no Origin at all and is refused by
  // Sec-Fetch-Site alone, also with a space behind it.
  struct Case {
    Fields headers;
    long status;
  } cases[] = {
      {{{"Origin", own}}, 200},
      {{{"Origin", own + " "}}, 200},
      {{{"Origin", own}, {"Origin", own}}, 200},
      {{{"Origin", own}, {"Origin", "http://evil.test"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site "}}, 403},
  };
  for (const Case& c : cases) {
    // The login is the same and valid in each case, so a 403 can come only from the headers. The
    // last header's value labels the failing case.
    EXPECT_EQ(client().Get("/admin/", c.headers).status, c.status) << c.headers.back().second;
  }
}

}  // namespace
}  // namespace vokhost::e2e
