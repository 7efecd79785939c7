// End-to-end tests of vokhost over HTTP: the demo card form, region
// preferences, protected paths, failed tags, the character-set bridge, bad
// input and limits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "e2e/vokhost_fixture.h"

namespace vokhost::e2e {
namespace {

namespace fs = std::filesystem;

// Runs a real server for each test and checks its answers from outside. VokhostE2eTest mostly uses
// the demo site and the real module, while TestModuleE2eTest writes small sites and loads the test
// module, whose tags fail or echo on demand. Most requests go through client(), which exists only
// after StartServer has succeeded; TrickleRequest and RawAnswer open plain sockets instead, to
// send requests that are slow or never completed. Logs and key files are read straight from the
// state folder.
class VokhostE2eTest : public VokhostTest {};

// Only the header's name; the value that makes the request same-origin is the server's base URL,
// given where it is used.
constexpr char kSameOrigin[] = "Origin";

TEST_F(VokhostE2eTest, CardFormAnswersYesOrNo) {
  ASSERT_TRUE(StartServer());
  HttpResult page = client().Get("/card/index.html");
  ASSERT_EQ(page.status, 200) << page.error;
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<strong id=\"answer\">No</strong>"), std::string::npos) << page.body;
  HttpResult yes = client().Post("/card/index.html", {{"cardNumber", "4111 1111 1111 1111"}});
  EXPECT_NE(yes.body.find("<strong id=\"answer\">Yes</strong>"), std::string::npos) << yes.body;
  // The two numbers differ in the last digit alone: the Luhn sum is 30 for the first, a multiple
  // of 10, and 31 for this one. Posting to the folder reaches the same form as posting to its
  // index.html.
  HttpResult no = client().Post("/card/", {{"cardNumber", "4111 1111 1111 1112"}});
  EXPECT_NE(no.body.find("<strong id=\"answer\">No</strong>"), std::string::npos) << no.body;
  HttpResult index = client().Get("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("card/"), std::string::npos);
  // The server has to end before the logs are read, since the "unloaded" line belongs to its
  // shutdown.
  EXPECT_EQ(server().Stop(), 0);
  std::string log = ReadFile(server().state_dir() / "logs" / "access.log");
  EXPECT_NE(log.find("\"POST /card/index.html HTTP/1.1\" 200 "), std::string::npos) << log;
  EXPECT_NE(ReadFile(server().state_dir() / "logs" / "vokhost.log").find("unloaded"),
            std::string::npos);
}

TEST_F(VokhostE2eTest, RegionPreferenceSilencesTheTagThereOnly) {
  ServerOptions options;
  options.config = "regions = [\"/shop/\"]\n";
  options.users = {{"admin", "pw"}};
  ASSERT_TRUE(StartServer(options));
  client().SetLogin("admin", "pw");
  std::string origin = server().base_url();
  HttpResult form = client().Get("/_vokhost/preferences?region=/shop/");
  ASSERT_EQ(form.status, 200) << form.body;
  EXPECT_NE(form.body.find("name=\"vokCreditCard\" value=\"yes\" CHECKED"), std::string::npos)
      << form.body;
  // The form leaves vokCreditCard out, as a browser does with a cleared checkbox, and that absence
  // is what turns the tag off. The Origin is the server's own, so the post counts as coming from
  // its own page.
  HttpResult saved = client().Post("/_vokhost/preferences",
                                   {{"vokhost_region", "/shop/"},
                                    {"vokhost_module", "0"},
                                    {"vokBannerAd", "yes"},
                                    {"vokCreditBank", "yes"}},
                                   {{kSameOrigin, origin}});
  EXPECT_EQ(saved.status, 303) << saved.body;
  form = client().Get("/_vokhost/preferences?region=/shop/");
  // The ">" straight after the value shows that CHECKED is gone.
  EXPECT_NE(form.body.find("name=\"vokCreditCard\" value=\"yes\">"), std::string::npos)
      << form.body;
  // Visitors without a login must see the effect too, so the pages are fetched anonymously.
  client().SetLogin("", "");
  const Fields card = {{"cardNumber", "4111 1111 1111 1111"}};
  // The silenced tag leaves its place empty rather than answering No, while the same card under
  // /card/ still gets Yes.
  EXPECT_NE(client().Post("/shop/index.html", card).body.find("<strong id=\"answer\"></strong>"),
            std::string::npos);
  EXPECT_NE(client().Post("/card/index.html", card).body.find("<strong id=\"answer\">Yes</strong>"),
            std::string::npos);
}

TEST_F(VokhostE2eTest, ProtectedPathsNeedALoginAndRefuseCrossSiteRequests) {
  ServerOptions options;
  options.users = {{"admin", "right"}};
  ASSERT_TRUE(StartServer(options));
  HttpResult anonymous = client().Get("/_vokhost/");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_NE(anonymous.Header("WWW-Authenticate").find("Basic"), std::string::npos);
  EXPECT_EQ(client().Get("/admin/credits.html").status, 401);
  client().SetLogin("admin", "wrong");
  EXPECT_EQ(client().Get("/_vokhost/").status, 401);
  client().SetLogin("admin", "right");
  HttpResult status = client().Get("/_vokhost/");
  ASSERT_EQ(status.status, 200);
  EXPECT_NE(status.body.find("Quorvane Module"), std::string::npos);
  EXPECT_NE(status.body.find("vokCreditCard"), std::string::npos);
  // From here on the login is right, so each 403 is due to the cross-site header alone:
  // Sec-Fetch-Site, Origin or Referer.
  EXPECT_EQ(client().Get("/_vokhost/", {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  EXPECT_EQ(client()
                .Post("/_vokhost/preferences", {{"vokhost_module", "0"}},
                      {{"Origin", "http://evil.test"}})
                .status,
            403);
  EXPECT_EQ(client().Get("/admin/credits.html", {{"Referer", "http://evil.test/x"}}).status, 403);
}

class TestModuleE2eTest : public VokhostTest {
 protected:
  // Naming the test module replaces the default, so the real module is not loaded here. The site
  // is written before the server starts, because its folder goes into the configuration.
  bool StartWith(const std::map<std::string, std::string>& files, const std::string& config = "") {
    ServerOptions options;
    options.site = MakeSite(files);
    options.modules = {kTestModule};
    options.config = config;
    return StartServer(options);
  }
};

TEST_F(TestModuleE2eTest, FailedTagGivesTheErrorPageAndNoneOfThePage) {
  ASSERT_TRUE(StartWith({{"guarded.html", "<h1>SECRET CONTENT</h1><vokTestFail><p>more</p>"}}));
  HttpResult r = client().Get("/guarded.html");
  EXPECT_EQ(r.status, 500);
  // The heading stands before the failing tag, so this holds only if the page is kept back until
  // all its tags have run.
  EXPECT_EQ(r.body.find("SECRET CONTENT"), std::string::npos);
  EXPECT_EQ(r.body.find("more"), std::string::npos);
  // npos is the largest size_t, so this comparison would also hold if the second report were
  // absent; the next check rules that out.
  EXPECT_LT(r.body.find("First problem"), r.body.find("Second problem"));
  EXPECT_NE(r.body.find("Second problem"), std::string::npos) << r.body;
}

TEST_F(TestModuleE2eTest, Latin1TextFromAUtf8PageReachesTheModuleAsLatin1AndComesBack) {
  ASSERT_TRUE(StartWith({{"echo.html", "<meta charset=\"utf-8\"><vokTestArgs arg=\"word\">"}}));
  // The literal is split because a hex escape takes every hex digit that follows: "\x9Fe" would be
  // read as one escape, not as the byte 9F and the letter e.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e caf\xC3\xA9 \xC2\xA9";  // "Grüße café ©"
  HttpResult r = client().Post("/echo.html", {{"word", text}});
  ASSERT_EQ(r.status, 200);
  // The module saw one byte per character (ü=fc, ß=df, é=e9, ©=a9) ...
  EXPECT_NE(r.body.find("<span class=\"hex\">4772fcdf6520636166e920a9</span>"), std::string::npos)
      << r.body;
  // ... and its text came back as the same UTF-8.
  EXPECT_NE(r.body.find("<span class=\"arg\">" + text + "</span>"), std::string::npos) << r.body;
  // A character outside Latin-1 reaches the module as a numeric reference.
  r = client().Post("/echo.html", {{"word", "\xE2\x82\xAC"}});
  // The euro sign is U+20AC, which is 8364 in decimal.
  EXPECT_NE(r.body.find("<span class=\"arg\">&#8364;</span>"), std::string::npos) << r.body;
  // A multipart field takes another way through the parser than a urlencoded one but must be
  // converted alike: the bytes C3 A9 arrive as the single byte e9.
  r = client().Send(
      "POST", "/echo.html",
      "--b\r\nContent-Disposition: form-data; name=\"word\"\r\n\r\n\xC3\xA9\r\n--b--\r\n",
      {{"Content-Type", "multipart/form-data; boundary=b"}});
  EXPECT_NE(r.body.find("<span class=\"hex\">e9</span>"), std::string::npos) << r.body;
}

TEST_F(TestModuleE2eTest, BadInputGetsAClearAnswerAndNothingOutsideTheRoot) {
  // The limits are set low so that the 4096-byte header and field below exceed both of them.
  ASSERT_TRUE(StartWith({{"index.html", "<vokTestEcho text=\"ok\"><vokUnknown a=1>"},
                         {"broken.html", "before <vokTestEcho text=\"open>"},
                         {"style.css", "p{}"}},
                        "[limits]\nbody_bytes = 1024\nheader_bytes = 2048\n"));
  // The file lies beside the site folder, so one step up from the root would reach it.
  std::ofstream(work_dir() / "outside.txt") << "OUTSIDE";
  // The same climb written plainly, with encoded dots, with an encoded slash and with backslashes,
  // and a name cut by an encoded zero byte. The client sends these paths unaltered.
  for (const char* path : {"/../outside.txt", "/%2e%2e/outside.txt", "/%2E%2E%2Foutside.txt",
                           "/index.html%00.css", "/a\\..\\outside.txt"}) {
    HttpResult r = client().Get(path);
    EXPECT_TRUE(r.status == 400 || r.status == 404) << path << " " << r.status;
    EXPECT_EQ(r.body.find("OUTSIDE"), std::string::npos) << path;
  }
  HttpResult index = client().Get("/");
  EXPECT_NE(index.body.find("<vokUnknown a=1>"), std::string::npos);  // not ours: unchanged
  HttpResult broken = client().Get("/broken.html");
  EXPECT_EQ(broken.status, 500);
  // Text ahead of the unclosed quote is withheld as well, as with a failed tag.
  EXPECT_EQ(broken.body.find("before"), std::string::npos);
  EXPECT_NE(broken.body.find("quote is never closed"), std::string::npos) << broken.body;
  EXPECT_EQ(client().Get("/style.css").Header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(client().Get("/missing.html").status, 404);
  EXPECT_EQ(client().Send("DELETE", "/index.html", "").status, 405);
  EXPECT_EQ(client().Get("/", {{"X-Big", std::string(4096, 'x')}}).status, 431);
  EXPECT_EQ(client().Post("/index.html", {{"big", std::string(4096, 'x')}}).status, 413);
  // The part's only line has no colon and no closing boundary follows, so the body cannot be read
  // as multipart.
  EXPECT_EQ(client()
                .Send("POST", "/index.html", "--b\r\nnot a header\r\n",
                      {{"Content-Type", "multipart/form-data; boundary=b"}})
                .status,
            400);
  EXPECT_EQ(client().Get("/nosuch.vokmodule").status, 404);
  // The site has no sub folder: the action is found by the last part of the path. The client does
  // not follow redirects, so the 302 itself can be checked.
  HttpResult action = client().Get("/sub/TESTACTION.vokmodule");
  EXPECT_EQ(action.status, 302);
  EXPECT_EQ(action.Header("Location"), "/target.html");
  // Header returns "" for an absent header, which is how this shows that X-Secret was not passed
  // on.
  EXPECT_EQ(action.Header("X-Secret"), "");
  EXPECT_EQ(action.body, "body");
  EXPECT_EQ(client().Get("/").status, 200);  // still serving
}

// Sends head, then body one byte every 300 ms; returns the status line.
std::string TrickleRequest(int port, const std::string& head, const std::string& body) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "no connection";
  // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
  // the whole test program.
  bool ok = send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
  // The server may answer before the body is in; the client then stops.
  for (char c : body) {
    pollfd answered{fd, POLLIN, 0};
    // The poll is both the 300 ms pause between bytes and the check for an early answer.
    if (poll(&answered, 1, 300) > 0) break;
    ok = ok && send(fd, &c, 1, MSG_NOSIGNAL) == 1;
  }
  char buffer[256] = {0};
  // One read is enough for the status line. The last byte of the buffer is left out, and after a
  // failed send nothing is read, so the result is "".
  ssize_t n = ok ? recv(fd, buffer, sizeof buffer - 1, 0) : 0;
  close(fd);
  std::string answer(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  // Without a carriage return find gives npos, and the whole text is returned.
  return answer.substr(0, answer.find('\r'));
}

TEST_F(TestModuleE2eTest, SlowBodyGetsRequestTimeout) {
  ASSERT_TRUE(StartWith({{"index.html", "x"}}, "[limits]\nrequest_seconds = 1\n"));
  // Seven bytes at 300 ms each take about 2.1 seconds, so the limit of 1 second passes while the
  // body is still arriving. The declared length is the true one, so the server goes on waiting for
  // the rest.
  std::string body = "a=12345";
  std::string head =
      "POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  EXPECT_EQ(TrickleRequest(server().port(), head, body), "HTTP/1.1 408 Request Timeout");
}

// Sends bytes on a new connection and returns all the server answers
// within `wait` (or until it closes).
std::string RawAnswer(int port, const std::string& bytes, std::chrono::milliseconds wait) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0) {
    const auto end = std::chrono::steady_clock::now() + wait;
    char buffer[4096];
    // n starts at 1 to enter the loop and keeps its value when a poll times out; only a closed
    // connection or an error, which make it 0 or less, end the loop before the deadline.
    for (ssize_t n = 1; n > 0 && std::chrono::steady_clock::now() < end;) {
      pollfd readable{fd, POLLIN, 0};
      // Short waits of 50 ms let the deadline be checked even while the server is silent.
      if (poll(&readable, 1, 50) <= 0) continue;
      n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) answer.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer;
}

TEST_F(TestModuleE2eTest, TheServersOwnRefusalsAreInTheSiteLayoutAndNameTheLimit) {
  // The site's own vokhost-error.html gives the layout, and its class "mine" marks the answers
  // that used it. The limits differ from one another so that each message can be told by its
  // number: 2048 bytes reads as 2 KB, 1024 as 1 KB.
  ASSERT_TRUE(StartWith({{"index.html", "x"},
                         {"vokhost-error.html",
                          "<html><body class=\"mine\"><h1>{{heading}}</h1>{{reports}}"
                          "<p>Error {{status}}</p></body></html>"}},
                        "[limits]\nbody_bytes = 1024\nheader_bytes = 2048\nhead_seconds = 1\n"
                        "request_seconds = 3\nbody_min_rate = 512\n"));
  struct Case {
    const char* request;
    const char* status_line;
    const char* limit;
  };
  const std::string big_header = "X-Big: " + std::string(4096, 'x') + "\r\n";
  // The cases below hold pointers into these strings, so the array must outlive them. The second
  // request declares 5000 bytes and sends none: it must be refused on its Content-Length alone.
  const std::string heads[] = {
      "GET / HTTP/1.1\r\nHost: x\r\n" + big_header + "\r\n",
      "POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ",  // and nothing more
  };
  const Case cases[] = {
      {heads[0].c_str(), "HTTP/1.1 431 Request Header Fields Too Large", "at most 2 KB."},
      {heads[1].c_str(), "HTTP/1.1 413 Content Too Large", "at most 1 KB."},
      {heads[2].c_str(), "HTTP/1.1 408 Request Timeout",
       "This server waits 1 second for a request&#39;s head and 3 seconds for its body, which "
       "must come at 512 bytes a second or faster."},
  };
  for (const Case& c : cases) {
    // Four seconds leave room for the 1-second head limit to run out in the third case.
    const std::string answer = RawAnswer(server().port(), c.request, std::chrono::seconds(4));
    EXPECT_EQ(answer.substr(0, answer.find('\r')), c.status_line);
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.rfind("<html><body class=\"mine\"><h1>", 0), 0u) << answer;
    EXPECT_NE(body.find(c.limit), std::string::npos) << answer;
  }
}

TEST_F(VokhostE2eTest, RenderPrintsOnePage) {
  // No server is started here; the binary renders the page and exits. The command goes through a
  // shell, so the card number with its spaces stands in single quotes.
  std::string command = std::string(kVokhostBinary) + " render /card/index.html --state " +
                        (work_dir() / "state").string() + " --root " + kDemoSite + " --module " +
                        kRealModule + " --post 'cardNumber=4111 1111 1111 1111' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose returns the wait status, which is 0 only after a normal exit with status 0.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_NE(out.find("<strong id=\"answer\">Yes</strong>"), std::string::npos) << out;
}

TEST_F(VokhostE2eTest, SeveralModulesServeOnePage) {
  ServerOptions options;
  options.site = MakeSite({{"both.html",
                            "<vokCreditCard cardNumber=\"4111111111111111\">"
                            "|<vokTestEcho text=\"two\">"}});
  // A list replaces the default, so the real module has to be named along with the test module.
  options.modules = {kRealModule, kTestModule};
  ASSERT_TRUE(StartServer(options));
  HttpResult r = client().Get("/both.html");
  EXPECT_EQ(r.status, 200);
  // The answer and the bar open the page, so the first module's output comes in its place with
  // nothing added around it.
  EXPECT_EQ(r.body.substr(0, 4), "Yes|") << r.body;
  EXPECT_NE(r.body.find(">two</span>"), std::string::npos) << r.body;
}

TEST_F(TestModuleE2eTest, LinkKeyFileIsMadeOnceAndExported) {
  ASSERT_TRUE(StartWith({{"index.html", "x"}}));
  fs::path key = server().state_dir() / "link.key";
  ASSERT_TRUE(fs::exists(key));
  EXPECT_EQ(fs::file_size(key), 15u);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string first = ReadFile(key);
  server().Stop();
  // StartWith makes a second site folder, but the state folder under work_dir() is the same one,
  // so the server finds the key of its first run there.
  ASSERT_TRUE(StartWith({{"index.html", "x"}}));
  EXPECT_EQ(ReadFile(key), first);
}

}  // namespace
}  // namespace vokhost::e2e
