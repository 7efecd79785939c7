// A broken state folder under a running vokhost: its database files deleted
// while it serves, a full disk (a small tmpfs) and immutable database files.
// No write may be answered as done when it was lost, and the host log must
// say why. The full-disk and immutable cases need root (mount, chattr) and
// are skipped without it.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/vokhost_fixture.h"

namespace {

namespace fs = std::filesystem;
using vokhost::e2e::Fields;
using vokhost::e2e::HttpClient;
using vokhost::e2e::HttpResult;
using vokhost::e2e::ReadFile;

const std::map<std::string, std::string> kBankSite = {
    {"add.html",
     "<vokCreditBank mode=\"addUser\" group=\"Staff\" username=\"{{form:u}}\" "
     "amount=\"{{form:n}}\">"},
    {"spend.html",
     "<vokCreditBank mode=\"decrement\" group=\"Staff\" username=\"{{form:u}}\" "
     "amount=\"{{form:n}}\">"},
    {"credits.html", "<vokCreditBank mode=\"queryCredits\" username=\"{{form:u}}\">"},
};

class BrokenDisk : public vokhost::e2e::VokhostTest {
 protected:
  void TearDown() override {
    server().Stop();
    for (const std::string& command : undo_) {
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    }
    if (mounted_ && umount(state_.c_str()) != 0) ADD_FAILURE() << "umount: " << errno;
    mounted_ = false;
    VokhostTest::TearDown();
  }

  bool Start() {
    vokhost::e2e::ServerOptions options;
    options.site = MakeSite(kBankSite);
    options.users = {{"admin", "secret"}};
    return StartServer(options);
  }
  std::string HostLog() { return ReadFile(server().state_dir() / "logs" / "vokhost.log"); }

  // Saves the region preferences with every tag switched off but those
  // named.
  HttpResult SavePreferences(const std::vector<std::string>& on = {}) {
    Fields form = {{"vokhost_region", "/"}, {"vokhost_module", "0"}};
    for (const std::string& tag : on) form.emplace_back(tag, "yes");
    client().SetLogin("admin", "secret");
    HttpResult r = client().Post("/_vokhost/preferences", form, {{"Origin", server().base_url()}});
    client().SetLogin("", "");
    return r;
  }
  // Whether the preferences page shows the tag switched on.
  bool SwitchedOn(const std::string& tag) {
    client().SetLogin("admin", "secret");
    const HttpResult page = client().Get("/_vokhost/preferences?region=/");
    client().SetLogin("", "");
    return page.body.find("name=\"" + tag + "\" value=\"yes\" CHECKED") != std::string::npos;
  }
  // A save that the store refuses: an error page that says so, and the
  // preferences as they were (when the store can still be read).
  void ExpectNotSaved(bool readable) {
    const HttpResult saved = SavePreferences({"vokBannerAd", "vokCreditBank"});
    EXPECT_EQ(saved.status, 500) << saved.error << saved.body;
    EXPECT_NE(saved.body.find("not saved"), std::string::npos) << saved.body;
    if (readable) {
      EXPECT_FALSE(SwitchedOn("vokBannerAd"));
    }
    EXPECT_NE(server().ErrorOutput().find("saving the preferences of"), std::string::npos)
        << server().ErrorOutput();
  }

  // The state folder on a tmpfs of its own, or false when mounting is not
  // allowed here.
  bool StateOnSmallDisk() {
    state_ = work_dir() / "state";
    fs::create_directories(state_);
    mounted_ = mount("tmpfs", state_.c_str(), "tmpfs", 0, "size=2m") == 0;
    return mounted_;
  }

  // Fills the disk under the state folder to its last byte.
  void FillDisk() {
    const int fd = open((state_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(64 * 1024, 'x');
    for (size_t size = block.size(); size > 0; size /= 2) {
      while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    close(fd);
  }

  // Runs command (as root), and undo at the end of the test.
  bool Run(const std::string& command, const std::string& undo) {
    if (std::system((command + " 2>/dev/null").c_str()) != 0) return false;
    undo_.push_back(undo);
    return true;
  }

  fs::path state_;
  bool mounted_ = false;
  std::vector<std::string> undo_;
};

TEST_F(BrokenDisk, DeletedDatabaseFilesFailTheNextWriteWithALogLine) {
  ASSERT_TRUE(Start());
  ASSERT_EQ(client().Get("/add.html?u=ann&n=10").body, "Yes");
  for (const char* name : {"vokhost.db", "vokhost.db-wal", "vokhost.db-shm"}) {
    fs::remove(server().state_dir() / name);
  }
  // A spend, a new account and a preferences save: none is answered as done.
  const HttpResult spend = client().Get("/spend.html?u=ann&n=1");
  EXPECT_EQ(spend.status, 500) << spend.body;
  EXPECT_EQ(spend.body.find("Yes"), std::string::npos);
  EXPECT_EQ(client().Get("/add.html?u=bob&n=5").status, 500);
  const HttpResult saved = SavePreferences();
  EXPECT_EQ(saved.status, 500);
  EXPECT_NE(saved.body.find("not saved"), std::string::npos) << saved.body;
  const std::string log = HostLog();
  EXPECT_NE(log.find("vokhost.db was deleted or replaced while open"), std::string::npos) << log;
  // Health runs the check that refuses the writes: a load balancer stops here.
  EXPECT_EQ(client().Get("/_vokhost/health").status, 503);
}

TEST_F(BrokenDisk, OnAFullDiskNoWriteIsAnsweredAsDone) {
  if (!StateOnSmallDisk()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  ASSERT_TRUE(Start());
  ASSERT_EQ(SavePreferences({"vokCreditBank"}).status, 303);  // while there is room
  ASSERT_FALSE(SwitchedOn("vokBannerAd"));
  ASSERT_EQ(client().Get("/add.html?u=ann&n=10").body, "Yes");
  FillDisk();
  ExpectNotSaved(true);
  // New accounts until the store's files can grow no more: the first that
  // cannot be kept fails its page, and none after it is answered Yes.
  bool refused = false;
  int accepted = 0;
  for (int i = 0; i < 2000 && !refused; ++i) {
    const HttpResult added = client().Get("/add.html?u=u" + std::to_string(i) + "&n=1");
    refused = added.status != 200;
    if (refused) {
      EXPECT_EQ(added.status, 500) << added.body;
      EXPECT_EQ(added.body.find("Yes"), std::string::npos);
    } else {
      EXPECT_EQ(added.body, "Yes");
      ++accepted;
    }
  }
  EXPECT_TRUE(refused);
  // The host log, on the same disk, holds whole lines only.
  const std::string log = HostLog();
  EXPECT_TRUE(log.empty() || log.back() == '\n');
  // What was answered Yes is there.
  EXPECT_EQ(client().Get("/credits.html?u=ann").body, "10");
  if (accepted > 0) {
    EXPECT_EQ(client().Get("/credits.html?u=u" + std::to_string(accepted - 1)).body, "1");
  }
}

TEST_F(BrokenDisk, APreferencesSaveOnImmutableFilesSaysItWasNotSaved) {
  ASSERT_TRUE(Start());
  ASSERT_EQ(SavePreferences({"vokCreditBank"}).status, 303);
  for (const char* name : {"vokhost.db", "vokhost.db-wal", "vokhost.db-shm"}) {
    const std::string file = (server().state_dir() / name).string();
    if (!Run("chattr +i '" + file + "'", "chattr -i '" + file + "'")) {
      GTEST_SKIP() << "chattr +i is not allowed here (needs root)";
    }
  }
  // Nothing is read from files that cannot be written either: readers
  // write to the store's shared memory, which would kill the process.
  ExpectNotSaved(false);
}

}  // namespace
