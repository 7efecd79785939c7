// Crash recovery: vokhost killed with SIGKILL while it serves credit changes
// restarts on the same state folder with a database that passes its
// integrity check, holds every change that was answered before the kill,
// and whose change journal agrees with it. Stopped with SIGTERM, it ends
// the requests it took and exits.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/vokhost_fixture.h"

namespace {

namespace fs = std::filesystem;
using vokhost::e2e::HttpClient;
using vokhost::e2e::HttpResult;

// The vokhost process this test started: the child running its binary.
pid_t VokhostChild() {
  const fs::path binary = fs::canonical(vokhost::e2e::kVokhostBinary);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != binary) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string pid, command, state;
    pid_t parent = 0;
    stat >> pid >> command >> state >> parent;
    if (parent == getpid()) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// The answer of PRAGMA integrity_check on the database file.
std::string IntegrityCheck(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string answer = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    answer = "cannot check";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return answer;
}

// What the change journal says of each credit-bank account: its user name
// and balance, after checking that each change of Credits starts from the
// one before.
struct JournaledAccount {
  std::string username;
  std::string credits;
  bool chained = true;
};

std::map<std::string, JournaledAccount> JournaledAccounts(const fs::path& file) {
  std::map<std::string, JournaledAccount> accounts;
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db,
                         "SELECT record_id, field_name, old_value, new_value FROM vok_journal "
                         "WHERE CAST(db_name AS TEXT) = '__VOKDB__Credit_Bank__' ORDER BY seq",
                         -1, &statement, nullptr) == SQLITE_OK) {
    auto text = [&](int column) {
      const unsigned char* value = sqlite3_column_text(statement, column);
      return value ? std::string(reinterpret_cast<const char*>(value)) : std::string("(none)");
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
      JournaledAccount& account = accounts[text(0)];
      if (text(1) == "Username") account.username = text(3);
      if (text(1) != "Credits") continue;
      if (!account.credits.empty() && account.credits != text(2)) account.chained = false;
      account.credits = text(3);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  // A group's own record has no Credits.
  std::erase_if(accounts, [](const auto& entry) { return entry.second.credits.empty(); });
  return accounts;
}

// Pages that create, raise, spend and show an account's credits.
std::map<std::string, std::string> CreditPages() {
  return {
      {"add.html",
       "<vokCreditBank mode=\"addUser\" group=\"members\" "
       "username=\"{{form:username}}\" amount=\"{{form:amount}}\">"},
      {"inc.html",
       "<vokCreditBank mode=\"increment\" username=\"{{form:username}}\" "
       "amount=\"1\">"},
      {"spend.html",
       "<vokCreditBank mode=\"decrementAndRedirect\" group=\"members\" "
       "username=\"{{form:username}}\" amount=\"1\" allowedURL=\"/ok.html\" "
       "deniedURL=\"/denied.html\" unknownAccountURL=\"/unknown.html\">"},
      {"credits.html", "<vokCreditBank mode=\"queryCredits\" username=\"{{form:username}}\">"},
  };
}

class CrashRecovery : public vokhost::e2e::VokhostTest {
 protected:
  // In a sanitizer build the server reports memory errors and leaks on its
  // standard error, the last of them when it exits.
  void TearDown() override {
    server().Stop();
    EXPECT_EQ(server().ErrorOutput().find("Sanitizer"), std::string::npos)
        << server().ErrorOutput();
    VokhostTest::TearDown();
  }
  vokhost::e2e::ServerOptions Options() {
    vokhost::e2e::ServerOptions options;
    options.site = site_;
    return options;
  }
  std::string Answer(const std::string& path) {
    const HttpResult r = client().Get(path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return r.body;
  }

  fs::path site_;
};

TEST_F(CrashRecovery, AKilledHostLosesNoAnsweredCreditChange) {
  site_ = MakeSite(CreditPages());
  ASSERT_TRUE(StartServer(Options()));
  constexpr int kClients = 8;
  for (int i = 0; i < kClients; ++i) {
    ASSERT_EQ(Answer("/add.html?amount=0&username=u" + std::to_string(i)), "Yes");
  }
  constexpr int kSharedStart = 1000000;
  ASSERT_EQ(Answer("/add.html?username=shared&amount=" + std::to_string(kSharedStart)), "Yes");

  // Each client increments its own account, and increments and spends from
  // the shared one, counting the changes that were answered.
  std::atomic<bool> killed{false};
  std::vector<int> answered(kClients, 0), sharedAnswered(kClients, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      HttpClient http(server().base_url());
      for (int n = 0; !killed; ++n) {
        if (n % 3 == 0) {
          const HttpResult r = http.Get("/inc.html?username=u" + std::to_string(i));
          if (r.status == 200 && r.body == "Yes") ++answered[i];
        } else if (n % 3 == 1) {
          const HttpResult r = http.Get("/inc.html?username=shared");
          if (r.status == 200 && r.body == "Yes") ++sharedAnswered[i];
        } else {
          const HttpResult r = http.Get("/spend.html?username=shared");
          if (r.status == 302 && r.Header("Location") == "/ok.html") --sharedAnswered[i];
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const pid_t pid = VokhostChild();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  killed = true;
  for (std::thread& thread : clients) thread.join();
  server().Stop();  // collects the killed process
  EXPECT_EQ(server().ErrorOutput().find("Sanitizer"), std::string::npos) << server().ErrorOutput();

  ASSERT_TRUE(StartServer(Options()));
  EXPECT_EQ(IntegrityCheck(server().state_dir() / "vokhost.db"), "ok");
  int sharedTotal = 0;
  for (int i = 0; i < kClients; ++i) {
    ASSERT_GT(answered[i], 0) << "client " << i << " made no change before the kill";
    const int credits = std::stoi(Answer("/credits.html?username=u" + std::to_string(i)));
    // A change in flight at the kill may or may not have been kept.
    EXPECT_GE(credits, answered[i]) << "client " << i;
    EXPECT_LE(credits, answered[i] + 1) << "client " << i;
    sharedTotal += sharedAnswered[i];
  }
  // Each client had at most one change of the shared account in flight.
  const int shared = std::stoi(Answer("/credits.html?username=shared"));
  EXPECT_GE(shared, kSharedStart + sharedTotal - kClients);
  EXPECT_LE(shared, kSharedStart + sharedTotal + kClients);
  // The journal holds exactly the changes that were kept.
  const auto accounts = JournaledAccounts(server().state_dir() / "vokhost.db");
  ASSERT_EQ(accounts.size(), static_cast<size_t>(kClients + 1));
  for (const auto& [record, account] : accounts) {
    EXPECT_TRUE(account.chained) << account.username;
    EXPECT_EQ(account.credits, Answer("/credits.html?username=" + account.username))
        << account.username;
  }
  // The restarted host keeps serving changes.
  EXPECT_EQ(Answer("/inc.html?username=shared"), "Yes");
  EXPECT_EQ(std::stoi(Answer("/credits.html?username=shared")), shared + 1);
}

// SIGTERM while changes are in flight, their answers waiting for the flush:
// vokhost ends every request it took, exits cleanly, and each answered
// change is on disk.
TEST_F(CrashRecovery, AStoppedHostEndsItsRequestsAndKeepsEveryAnsweredChange) {
  site_ = MakeSite(CreditPages());
  ASSERT_TRUE(StartServer(Options()));
  ASSERT_EQ(Answer("/add.html?username=shared&amount=0"), "Yes");
  constexpr int kClients = 16;
  std::atomic<bool> stopped{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      HttpClient http(server().base_url());
      while (!stopped) {
        const HttpResult r = http.Get("/inc.html?username=shared");
        if (r.status == 200 && r.body == "Yes") ++answered;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(server().Stop(), 0) << server().ErrorOutput();
  stopped = true;
  for (std::thread& thread : clients) thread.join();

  ASSERT_TRUE(StartServer(Options()));
  const int kept = std::stoi(Answer("/credits.html?username=shared"));
  EXPECT_GT(answered.load(), 0);
  // Answered only once kept; a change in flight may be kept unanswered.
  EXPECT_GE(kept, answered.load());
  EXPECT_LE(kept, answered.load() + kClients);
}

}  // namespace
