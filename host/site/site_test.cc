// Tests of request routing on the site with the test module: arguments on
// protected paths, folders, static files and the page cache.
#include "site/site.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "modules/module_loader.h"
#include "util/host_log.h"

namespace vokhost {
namespace {

namespace fs = std::filesystem;

// Runs a real Site by calling its Handle method directly and checks the status, headers and body
// of what comes back. SetUp gives each test its own document root in a temporary directory, the
// test module, an in-memory database engine and one login, then builds the Site from them. Request
// turns a method, a target and a form body into an HttpRequest, and Write puts pages under the
// root, also while the Site is running. The tests follow arguments, folders, files, changed pages
// and the one-time passes of guarded paths.
class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests of one process reuse
    // the path in turn, so it is emptied first.
    dir_ = fs::temp_directory_path() / ("vokhost_site_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    Write("args.html", "<vokTestArgs arg=\"word\">");
    Write("admin/args.html", "<vokTestArgs arg=\"word\">");
    Write("folder/index.html", "folder page");
    Write("logo.png", "PNG");
    std::string error;
    // A failed ASSERT leaves SetUp, and gtest then skips the test body, so no test runs with a
    // null site_. TearDown still runs.
    ASSERT_TRUE(modules_.Load(VOKHOST_TEST_MODULE, &log_, &error)) << error;
    db::EngineOptions options;
    options.database_file = ":memory:";
    engine_ = db::Engine::Open(options, &error);
    ASSERT_NE(engine_, nullptr) << error;
    config_.root = dir_ / "root";
    config_.state = dir_ / "state";
    ASSERT_TRUE(FinishConfig(&config_, &error)) << error;
    config_.guarded = {"/in/"};
    Write("in/page.html", "inside");
    // The redirect target comes from the request's argument "to", so a test can choose it:
    // /go.html?to=/out.html redirects to /out.html.
    Write("go.html", "<vokTestRedirect url=\"{{form:to}}\">");
    fs::create_directories(config_.state);
    std::vector<std::string> groups;
    // Name and password must match the authorization header that Request sends for a login.
    ASSERT_TRUE(UpdateUser(config_.users_file, "ann", HashPassword("pw", &error), std::nullopt,
                           &groups, &error));
    site_ = std::make_unique<Site>(config_, &modules_, engine_.get(), &log_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // path must not begin with a slash: joining an absolute path would drop dir_ and write outside
  // the test's directory. The temporary stream closes at the end of its statement, so the next
  // request finds the whole text.
  void Write(const std::string& path, const std::string& text) {
    fs::path file = dir_ / "root" / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  HttpResponse Request(const std::string& method, const std::string& target,
                       const std::string& body = "", bool login = false) {
    HttpRequest request;
    request.method = method;
    request.target = target;
    request.headers = {{"host", "localhost"}};
    if (login) request.headers.emplace_back("authorization", "Basic YW5uOnB3");  // ann:pw
    if (!body.empty()) {
      request.body = body;
      request.headers.emplace_back("content-type", "application/x-www-form-urlencoded");
    }
    return site_->Handle(request);
  }

  fs::path dir_;
  HostLog log_;
  ModuleSet modules_;
  std::unique_ptr<db::Engine> engine_;
  Config config_;
  // Declared last and so destroyed first: the log, modules and engine it was given pointers to
  // outlive it.
  std::unique_ptr<Site> site_;
};

// Both paths hold the same page, so only the path makes the difference: the open one sees the
// query's arguments and then the body's, the one under /admin/ just the body's.
TEST_F(SiteTest, ProtectedPathsTakeArgumentsOnlyFromThePostBody) {
  HttpResponse open = Request("POST", "/args.html?word=query", "word=body");
  EXPECT_NE(open.body.find("<span class=\"all\">word=query;word=body;</span>"), std::string::npos)
      << open.body;
  HttpResponse guarded = Request("POST", "/admin/args.html?word=query", "word=body", true);
  EXPECT_NE(guarded.body.find("<span class=\"all\">word=body;</span>"), std::string::npos)
      << guarded.body;
  EXPECT_NE(guarded.body.find("<span class=\"user\">ann</span>"), std::string::npos);
  // A GET has no body to take arguments from. The empty span, rather than a missing one, shows
  // that the tag still ran.
  HttpResponse get = Request("GET", "/admin/args.html?word=query", "", true);
  EXPECT_NE(get.body.find("<span class=\"all\"></span>"), std::string::npos) << get.body;
  EXPECT_EQ(Request("GET", "/admin/args.html").status, 401);
}

TEST_F(SiteTest, FoldersStaticFilesAndChangedPages) {
  HttpResponse folder = Request("GET", "/folder?x=1");
  EXPECT_EQ(folder.status, 301);
  ASSERT_FALSE(folder.headers.empty());
  // Read by position: the redirect must put its target first among the headers, with the query
  // kept.
  EXPECT_EQ(folder.headers[0].second, "/folder/?x=1");
  EXPECT_EQ(Request("GET", "/folder/").body, "folder page");
  HttpResponse png = Request("GET", "/logo.png");
  EXPECT_EQ(png.status, 200);
  ASSERT_TRUE(png.file.has_value());
  EXPECT_EQ(png.file_size, 3u);
  EXPECT_EQ(Request("POST", "/logo.png", "a=1").status, 405);
  // Decoded, this is /folder/../logo.png, which would still end inside the root. It is refused all
  // the same.
  EXPECT_EQ(Request("GET", "/folder/%2e%2e/logo.png").status, 400);
  // A page rewritten on disk is scanned again.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The text grows from 11 to 20 bytes, so the file differs in size as well as in modification
  // time.
  Write("folder/index.html", "changed page, longer");
  EXPECT_EQ(Request("GET", "/folder/").body, "changed page, longer");
}

// A page without tags answers as the same page with a tag would around it:
// its text as it is, the pages' content type, no-store on a guarded path.
TEST_F(SiteTest, PagesWithoutTagsAnswerLikePagesWithTags) {
  auto header = [](const HttpResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
      if (key == name) return value;
    }
    return std::string("(none)");
  };
  Write("plain.html", "<p>a <vokNoSuchTag x=\"1\"> b</p>");
  Write("tagged.html", "<p>a <vokTestArgs arg=\"word\"> b</p>");
  HttpResponse plain = Request("GET", "/plain.html");
  HttpResponse tagged = Request("GET", "/tagged.html");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, "<p>a <vokNoSuchTag x=\"1\"> b</p>");
  // Compares the whole lists, order included, so a header that one kind of page gains or loses
  // fails here.
  EXPECT_EQ(plain.headers, tagged.headers);
  EXPECT_EQ(header(plain, "Content-Type"), "text/html; charset=utf-8");
  // A page that gains a tag runs it.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Write("plain.html", "<p>now <vokTestArgs arg=\"word\"></p>");
  EXPECT_NE(Request("GET", "/plain.html?word=w").body.find("word=w;"), std::string::npos);
}

TEST_F(SiteTest, RedirectsToGuardedPagesCarryAPassThatOpensThemOnce) {
  // A pass is due when the target leads to a guarded page on this host. The host is compared
  // without regard to case, a relative target counts from the folder of /go.html, and a doubled
  // slash counts as one. The pass joins with "?" or, after an existing query, with "&".
  struct Case {
    std::string to;        // where the tag redirects
    std::string expected;  // the Location before the pass ("" when it gets none)
    std::string open;      // the path the pass opens
  } cases[] = {
      {"/in/page.html", "/in/page.html?", "/in/page.html"},
      {"/in/page.html?a=1#top", "/in/page.html?a=1&", "/in/page.html"},
      {"in/page.html", "in/page.html?", "/in/page.html"},
      {"http://LOCALHOST/in/page.html", "http://LOCALHOST/in/page.html?", "/in/page.html"},
      {"/in//page.html", "/in//page.html?", "/in/page.html"},
      {"http://elsewhere/in/page.html", "", ""},
      {"//elsewhere/in/page.html", "", ""},
      {"/out.html", "", ""},
  };
  for (const Case& c : cases) {
    // The target goes in unencoded, which works while no case contains "&", "+" or "%".
    HttpResponse go = Request("GET", "/go.html?to=" + c.to);
    ASSERT_EQ(go.status, 302) << c.to;
    std::string location;
    for (const auto& [name, value] : go.headers) {
      if (name == "Location") location = value;
    }
    if (c.expected.empty()) {
      EXPECT_EQ(location, c.to);
      continue;
    }
    ASSERT_EQ(location.rfind(c.expected + "vokhost_guard=", 0), 0u) << location;
    size_t start = location.find("vokhost_guard=");
    // The pass ends before a fragment such as #top. Without one, find returns npos, and the count
    // is still large enough to take the rest.
    std::string pass = location.substr(start, location.find('#', start) - start);
    // The HEAD comes before the GET on purpose: if it used the pass up, the GET below would answer
    // 403.
    EXPECT_EQ(Request("HEAD", c.open + "?" + pass).status, 200) << c.to;  // looks only
    HttpResponse inside = Request("GET", c.open + "?" + pass);
    EXPECT_EQ(inside.body, "inside") << c.to;
    EXPECT_EQ(inside.headers.back(),
              std::make_pair(std::string("Cache-Control"), std::string("no-store")));
    // The GET above has spent the pass.
    EXPECT_EQ(Request("GET", c.open + "?" + pass).status, 403) << c.to;
  }
  EXPECT_EQ(Request("GET", "/in/page.html").status, 403);
  // A pass handed out to a look (HEAD) opens nothing.
  HttpResponse look = Request("HEAD", "/go.html?to=/in/page.html");
  std::string location;
  for (const auto& [name, value] : look.headers) {
    if (name == "Location") location = value;
  }
  ASSERT_NE(location.find("?vokhost_guard="), std::string::npos);
  EXPECT_EQ(Request("GET", location).status, 403);
}

}  // namespace
}  // namespace vokhost
