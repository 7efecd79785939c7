// End-to-end test support: start a real `vokhost serve` and talk HTTP to it.
//
// VokhostServer starts the vokhost binary of this build on a free loopback
// port (it listens on port 0 and reads the port from the line vokhost prints)
// with a fresh temporary folder for its state, and stops it with SIGTERM.
// HttpClient sends one request at a time with libcurl and never follows
// redirects. VokhostTest is a GoogleTest fixture holding both.
//
// A test for a tag of the real module:
//
//   #include "e2e/vokhost_fixture.h"
//
//   class BankTest : public vokhost::e2e::VokhostTest {};
//
//   TEST_F(BankTest, Balance) {
//     vokhost::e2e::ServerOptions options;
//     options.site = MakeSite({{"b.html", "<vokCreditBank mode=\"balance\" ...>"}});
//     options.users = {{"admin", "pw"}};          // logins for protected paths
//     options.groups = {{"ann", "members"}};      // groups; default "admin"
//     options.config = "regions = [\"/shop/\"]\n"; // more TOML, added to the file
//     ASSERT_TRUE(StartServer(options));           // the real module by default
//     vokhost::e2e::HttpResult r = client().Post("/b.html", {{"amount", "5"}});
//     EXPECT_EQ(r.status, 200);
//     client().SetLogin("admin", "pw");            // Basic login from now on
//   }
//
// ServerOptions::site defaults to the demo site (examples/site); modules
// defaults to the real module; kTestModule names the host's test module.
// state_dir() is the server's state folder (database, logs/access.log,
// logs/vokhost.log, files/), removed with the temporary folder at the end.
#ifndef VOKHOST_TESTS_E2E_VOKHOST_FIXTURE_H_
#define VOKHOST_TESTS_E2E_VOKHOST_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vokhost::e2e {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The files of this build the tests use.
extern const char* const kVokhostBinary;
extern const char* const kRealModule;
extern const char* const kTestModule;
extern const char* const kDemoSite;

struct HttpResult {
  long status = 0;  // 0: no answer (error holds why)
  std::string body;
  Fields headers;  // names as sent
  std::string error;
  // The first header named name (case ignored), or "" when absent.
  std::string Header(const std::string& name) const;
};

class HttpClient {
 public:
  explicit HttpClient(std::string base_url);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // path is sent as written (no dot-segment removal), after the base URL.
  HttpResult Get(const std::string& path, const Fields& headers = {});
  // Posts fields as application/x-www-form-urlencoded.
  HttpResult Post(const std::string& path, const Fields& fields, const Fields& headers = {});
  // Any method with a raw body; add a Content-Type header when there is one.
  HttpResult Send(const std::string& method, const std::string& path, const std::string& body,
                  const Fields& headers = {});
  // Sends HTTP Basic credentials with every later request; empty user: none.
  void SetLogin(const std::string& user, const std::string& password);
  // Sends every later request from this local address (such as "127.0.0.2",
  // another loopback address); empty: the system's choice.
  void SetSourceAddress(const std::string& address);
  // Gives every later request up to `seconds` to be answered (20 unless set).
  void SetTimeout(long seconds) { timeout_seconds_ = seconds; }

  static std::string UrlEncode(const std::string& text);
  // Returns fields as "name=value&..." with both parts URL-encoded.
  static std::string FormEncode(const Fields& fields);
  // Returns path with fields appended as its query string (none: path alone).
  static std::string WithQuery(const std::string& path, const Fields& fields);

 private:
  std::string base_url_;
  std::string login_;
  std::string source_address_;
  long timeout_seconds_ = 20;
  void* curl_;  // one handle, so connections are kept alive between requests
};

struct ServerOptions {
  std::filesystem::path site;                  // empty: the demo site
  std::vector<std::filesystem::path> modules;  // empty: the real module
  std::string config;                          // extra TOML appended to the configuration
  Fields users;                                // logins written with `vokhost passwd`
  Fields groups;       // (user, "g1,g2"): a login's groups; a login not named here is in "admin"
  Fields environment;  // extra environment variables for the server
};

class VokhostServer {
 public:
  VokhostServer() = default;
  ~VokhostServer();
  VokhostServer(const VokhostServer&) = delete;
  VokhostServer& operator=(const VokhostServer&) = delete;

  // Writes the configuration under work_dir, starts the server and waits
  // until it answers. Returns false with the reason (and its stderr) in *error.
  bool Start(const ServerOptions& options, const std::filesystem::path& work_dir,
             std::string* error);
  // SIGTERM, then waits; returns the exit status (-1 when it had to be killed
  // or ended by a signal, which is printed with vokhost's error output).
  int Stop();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& state_dir() const { return state_; }
  // What the server wrote to stderr so far.
  std::string ErrorOutput() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path state_;
  std::filesystem::path stderr_file_;
};

class VokhostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the server; on failure the reason is printed and false returned.
  bool StartServer(const ServerOptions& options = {});
  // Writes files (path relative to the site, content) into a new site folder
  // and returns it.
  std::filesystem::path MakeSite(const std::map<std::string, std::string>& files);

  HttpClient& client() { return *client_; }
  VokhostServer& server() { return server_; }
  const std::filesystem::path& work_dir() const { return work_dir_; }

 private:
  std::filesystem::path work_dir_;
  VokhostServer server_;
  std::unique_ptr<HttpClient> client_;
  int sites_ = 0;
};

// The whole content of a file ("" when missing).
std::string ReadFile(const std::filesystem::path& file);

// Runs this build's `vokhost ARGS...` and returns what it wrote to standard
// output; *status (when given) gets its exit status.
std::string RunVokhost(const std::vector<std::string>& args, int* status = nullptr);

}  // namespace vokhost::e2e

#endif  // VOKHOST_TESTS_E2E_VOKHOST_FIXTURE_H_
