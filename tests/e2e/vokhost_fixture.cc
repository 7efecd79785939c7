// End-to-end test support: server process control and the HTTP client.
#include "e2e/vokhost_fixture.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "util/url.h"

namespace vokhost::e2e {

namespace fs = std::filesystem;

// Runs the vokhost binary as a child process and talks to it through libcurl. VokhostTest ties the
// parts together: SetUp makes a temporary folder, StartServer has VokhostServer write the
// configuration and logins there, start the child and read its port, and then builds an HttpClient
// for that port. Get and Post both end in Send, where two callbacks fill the HttpResult. TearDown
// stops the server before it removes the folder. The paths below are fixed by the build through
// macros.
const char* const kVokhostBinary = VOKHOST_BINARY;
const char* const kRealModule = QUORVANE_MODULE;
const char* const kTestModule = VOKHOST_TEST_MODULE;
const char* const kDemoSite = VOKHOST_SOURCE_DIR "/examples/site";

namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning anything but the
// number of bytes received would make it abort the transfer.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  auto* result = static_cast<HttpResult*>(user);
  if (line.rfind("HTTP/", 0) == 0) {
    result->headers.clear();  // a new response (after 100 Continue)
    return size * count;
  }
  // Only the first colon splits the line, so a value such as an address keeps its own. The blank
  // line that ends the headers has none and is skipped.
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    result->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

// Serves both the TOML strings and the arguments of the passwd command: a"b becomes "a\"b".
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string HttpResult::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

HttpClient::HttpClient(std::string base_url) : base_url_(std::move(base_url)) {
  // A static local runs the global set-up once for the process, however many clients are made.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  curl_ = curl_easy_init();
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

std::string HttpClient::UrlEncode(const std::string& text) { return vokhost::UrlEncode(text); }

std::string HttpClient::FormEncode(const Fields& fields) {
  std::string encoded;
  for (const auto& [name, value] : fields) {
    // The separator goes before each field but the first: {a, 1} and {b, 2} give "a=1&b=2".
    if (!encoded.empty()) encoded.push_back('&');
    encoded += UrlEncode(name) + "=" + UrlEncode(value);
  }
  return encoded;
}

std::string HttpClient::WithQuery(const std::string& path, const Fields& fields) {
  // The path must not have a query string already, since a "?" is added in any case.
  return fields.empty() ? path : path + "?" + FormEncode(fields);
}

void HttpClient::SetLogin(const std::string& user, const std::string& password) {
  // This is the user:password form that libcurl expects, and an empty string makes Send leave the
  // credentials out.
  login_ = user.empty() ? std::string() : user + ":" + password;
}

void HttpClient::SetSourceAddress(const std::string& address) { source_address_ = address; }

HttpResult HttpClient::Get(const std::string& path, const Fields& headers) {
  return Send("GET", path, "", headers);
}

HttpResult HttpClient::Post(const std::string& path, const Fields& fields, const Fields& headers) {
  Fields all = headers;
  all.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return Send("POST", path, FormEncode(fields), all);
}

HttpResult HttpClient::Send(const std::string& method, const std::string& path,
                            const std::string& body, const Fields& headers) {
  CURL* curl = static_cast<CURL*>(curl_);
  // The reset clears the options of the last request but keeps its open connections. Login, source
  // address and timeout live in members for this reason and are set anew each time.
  curl_easy_reset(curl);
  HttpResult result;
  std::string url = base_url_ + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without this libcurl would resolve "/../" itself, and the server would never see such a path.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds_);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &WriteHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  if (method == "HEAD") {
    // A HEAD answer has no body; NOBODY keeps libcurl from waiting for one.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || !body.empty()) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // A POST with no fields still goes through here, so that it is sent with a length of 0.
  if (!body.empty() || method == "POST") {
    // libcurl does not copy this data, so body must stay alive until the transfer is done. The
    // explicit size lets it hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (!source_address_.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, source_address_.c_str());
  if (!login_.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERPWD, login_.c_str());
  }
  curl_slist* list = nullptr;
  // A name without a value removes the header. Otherwise libcurl may announce a larger body with
  // Expect: 100-continue and wait before sending it.
  list = curl_slist_append(list, "Expect:");
  for (const auto& [name, value] : headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  CURLcode code = curl_easy_perform(curl);
  // The list is freed only now because the handle uses it during the transfer.
  curl_slist_free_all(list);
  if (code != CURLE_OK) {
    result.error = curl_easy_strerror(code);
    // A server may answer and close before reading a refused body.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

VokhostServer::~VokhostServer() { Stop(); }

std::string VokhostServer::ErrorOutput() const { return ReadFile(stderr_file_); }

// Everything the server reads is written before the fork: state folder, configuration, then
// logins. A running server must be stopped before another Start, which overwrites pid_.
bool VokhostServer::Start(const ServerOptions& options, const fs::path& work_dir,
                          std::string* error) {
  state_ = work_dir / "state";
  stderr_file_ = work_dir / "vokhost.stderr";
  fs::create_directories(state_);
  fs::path site = options.site.empty() ? fs::path(kDemoSite) : options.site;
  std::vector<fs::path> modules = options.modules;
  if (modules.empty()) modules.emplace_back(kRealModule);
  fs::path config = work_dir / "vokhost.toml";
  {
    // The inner block closes the file, so it is complete on disk before another process reads it.
    std::ofstream out(config);
    out << "listen = \"127.0.0.1:0\"\nroot = " << Quote(site.string())
        << "\nstate = " << Quote(state_.string()) << "\nthreads = 2\nmodules = [";
    for (size_t i = 0; i < modules.size(); ++i) {
      out << (i ? ", " : "") << Quote(modules[i].string());
    }
    // The extra text comes after the top-level keys, so it may begin with keys of its own, such as
    // regions, but these must stand before its first [table].
    out << "]\n" << options.config << "\n";
  }
  for (const auto& [user, password] : options.users) {
    std::string groups = "admin";
    for (const auto& [name, listed] : options.groups) {
      // There is no break, so the last entry for a login wins.
      if (name == user) groups = listed;
    }
    std::string command = std::string(kVokhostBinary) + " passwd --allow-short " +
                          Quote((state_ / "users").string()) + " " + Quote(user) + " --group " +
                          Quote(groups) + " 2>/dev/null";
    // The password goes to the command's standard input, not into its arguments.
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) {
      *error = "cannot run vokhost passwd";
      return false;
    }
    std::fprintf(pipe, "%s\n", password.c_str());
    if (pclose(pipe) != 0) {
      *error = "vokhost passwd failed for " + user;
      return false;
    }
  }
  int out[2];
  if (pipe(out) != 0) {
    *error = "pipe failed";
    return false;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The server ends with the test, even when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out[1], STDOUT_FILENO);
    int err = ::open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, STDERR_FILENO);
    close(out[0]);
    // Set in the child, so the test program's own environment does not change.
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    execl(kVokhostBinary, "vokhost", "serve", "--config", config.c_str(),
          static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit skips the exit handlers and stream buffers copied from
    // the test program.
    _exit(127);
  }
  // With the parent's copy of the write end closed, a server that dies early shows as end of file,
  // and the loop ends without waiting out its 20 seconds.
  close(out[1]);
  // vokhost prints "vokhost: serving ROOT on http://HOST:PORT/" once it listens.
  std::string printed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (printed.find("/\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char buffer[512];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      printed.append(buffer, static_cast<size_t>(n));
    }
  }
  close(out[0]);
  size_t at = printed.find("http://127.0.0.1:");
  if (at == std::string::npos) {
    // Stopping first means the error output is read once the server has finished writing it.
    Stop();
    *error = "vokhost did not start: " + printed + ErrorOutput();
    return false;
  }
  port_ = std::atoi(printed.c_str() + at + std::strlen("http://127.0.0.1:"));
  return port_ > 0;
}

int VokhostServer::Stop() {
  // With nothing running this returns 0, so TearDown and the destructor may call it again after a
  // test has.
  if (pid_ <= 0) return 0;
  kill(pid_, SIGTERM);
  int status = 0;
  // 100 tries 50 ms apart give the server about 5 seconds to end before it is killed.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // The folder goes with the test: what vokhost said is shown here.
      std::fprintf(stderr, "vokhost ended by signal %d (%s); its error output:\n%s\n",
                   WTERMSIG(status), strsignal(WTERMSIG(status)), ErrorOutput().c_str());
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  // Waiting after the kill collects the child, so no zombie process is left.
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

void VokhostTest::SetUp() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/vokhost_e2e_XXXXXX";
  char* dir = mkdtemp(pattern);
  ASSERT_NE(dir, nullptr);
  work_dir_ = dir;
}

void VokhostTest::TearDown() {
  server_.Stop();
  client_.reset();
  std::error_code ec;
  // With an error code a failed removal is ignored instead of throwing out of TearDown.
  fs::remove_all(work_dir_, ec);
}

bool VokhostTest::StartServer(const ServerOptions& options) {
  std::string error;
  if (!server_.Start(options, work_dir_, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  // The client needs the port, which is known only now. Starting again makes a new client, so a
  // login set before is gone.
  client_ = std::make_unique<HttpClient>(server_.base_url());
  return true;
}

fs::path VokhostTest::MakeSite(const std::map<std::string, std::string>& files) {
  // The counter gives each call its own folder, site0, then site1, so one test can make several
  // sites.
  fs::path site = work_dir_ / ("site" + std::to_string(sites_++));
  for (const auto& [path, content] : files) {
    fs::path file = site / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  // With no files the loop makes no folder, so it is made here.
  fs::create_directories(site);
  return site;
}

std::string RunVokhost(const std::vector<std::string>& args, int* status) {
  std::string command = kVokhostBinary;
  for (const std::string& arg : args) {
    command += " '";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : arg) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return output;
  }
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int result = pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, as does one that could not be
  // run.
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

}  // namespace vokhost::e2e
