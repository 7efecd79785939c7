// Crash recovery: vokhost killed with SIGKILL while it serves credit changes
// restarts on the same state folder with a database that passes its
// integrity check and holds every change that was answered before the kill.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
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
  site_ = MakeSite({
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
  });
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
  // The restarted host keeps serving changes.
  EXPECT_EQ(Answer("/inc.html?username=shared"), "Yes");
  EXPECT_EQ(std::stoi(Answer("/credits.html?username=shared")), shared + 1);
}

}  // namespace
