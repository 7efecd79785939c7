// Tests of page assembly and action answers, driving the test module.
#include "site/page_renderer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "modules/allocator.h"
#include "modules/module_loader.h"
#include "modules/preference_store.h"
#include "util/host_log.h"

namespace vokhost {
namespace {

// Answers SCRIPT_NAME and nothing else. REQUEST_METHOD is therefore absent, and the renderer
// treats each request here as one that posted no form. Tests fill args before they render.
class FakeRequest : public RequestView {
 public:
  const Arguments& arguments() const override { return args; }
  std::optional<std::string> Cgi(std::string_view name) const override {
    if (name == "SCRIPT_NAME") return std::string("/page.html");
    return std::nullopt;
  }
  Arguments args;
};

class PageRendererTest : public ::testing::Test {
 protected:
  // Builds the environment a tag call needs: the test module, a store and the request. env_ holds
  // plain pointers to the fixture's members, so it is of use only while they live.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(modules_.Load(VOKHOST_TEST_MODULE, &log_, &error)) << error;
    db::EngineOptions options;
    // SQLite keeps this store in memory, so each test starts with an empty one and leaves no file
    // behind.
    options.database_file = ":memory:";
    engine_ = db::Engine::Open(options, &error);
    ASSERT_NE(engine_, nullptr) << error;
    env_.modules = &modules_;
    env_.engine = engine_.get();
    preferences_ = std::make_unique<PreferenceStore>(engine_.get(), std::chrono::seconds(60));
    env_.preferences = preferences_.get();
    env_.log = &log_;
    env_.stats = &stats_;
    env_.region = "/";
    env_.request = &request_;
  }

  // Does nothing unless UseFileStore opened a store. The order matters: env_ is pointed back at
  // the in-memory engine before the file's engine is destroyed, and the files go last, once that
  // engine is gone.
  void TearDown() override {
    if (!file_engine_) return;
    env_.engine = engine_.get();
    file_engine_.reset();
    // SQLite may keep a write-ahead log and its shared-memory index beside the database file,
    // under these suffixes; remove does not mind a file that is not there.
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(file_.string() + suffix);
  }

  // Points the environment at a new store in a file of the temporary folder
  // (file_), removed when the test ends. Returns nullptr if it cannot open.
  db::Engine* UseFileStore(const std::string& name, int busy_timeout_ms) {
    // The process id keeps test processes running at the same time from sharing a file.
    file_ = std::filesystem::temp_directory_path() /
            ("vokhost_" + name + "_" + std::to_string(getpid()) + ".db");
    db::EngineOptions options;
    options.database_file = file_.string();
    options.busy_timeout_ms = busy_timeout_ms;
    std::string error;
    file_engine_ = db::Engine::Open(options, &error);
    EXPECT_NE(file_engine_, nullptr) << error;
    // Only env_.engine changes; preferences_ was built on the in-memory engine and stays with it.
    if (file_engine_) env_.engine = file_engine_.get();
    return file_engine_.get();
  }

  // Scans and renders text as one page. An element is a tag only if the loaded module registers
  // it; others stay page text. No histories are passed, and no commit is handed on, so the answer
  // is complete on return.
  HttpResponse Render(const std::string& text, bool inline_errors = false) {
    ScannedPage page;
    ScanError error;
    EXPECT_TRUE(ScanPage(
        text, [this](std::string_view n) { return modules_.FindTag(n) != nullptr; }, Charset::kUtf8,
        &page, &error));
    return RenderPage(page, env_, inline_errors);
  }

  std::string Header(const HttpResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.headers) {
      if (n == name) return v;
    }
    return "<none>";
  }

  // Members are destroyed in reverse order, so env_ and preferences_ go before the engines, and
  // those before the modules and the log.
  HostLog log_;
  ModuleSet modules_;
  std::unique_ptr<db::Engine> engine_;
  std::filesystem::path file_;
  std::unique_ptr<db::Engine> file_engine_;  // UseFileStore's
  std::unique_ptr<PreferenceStore> preferences_;
  Stats stats_;
  FakeRequest request_;
  CallEnvironment env_;
};

TEST_F(PageRendererTest, TagsRunInOrderWithTheRegisteredSpelling) {
  // Neither spelling is the registered one, yet both run: lookup ignores letter case, and the
  // module is given the name from its binding. The hex span shows the argument's bytes as the
  // module saw them: é is the single byte E9 there but C3 A9 in the UTF-8 answer, so text is
  // converted in both directions.
  HttpResponse r = Render("A<VOKTESTECHO text=\"caf&eacute;\">B<voktestecho text=2>C");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "A<span class=\"echo\" data-name=\"vokTestEcho\">caf\xC3\xA9</span>"
            "<span class=\"hex\">636166e9</span>B<span class=\"echo\" data-name=\"vokTestEcho\">2"
            "</span><span class=\"hex\">32</span>C");
  EXPECT_EQ(Header(r, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body.find("OVERRUN"), std::string::npos);
}

TEST_F(PageRendererTest, FailedTagGivesTheErrorPageWithEveryReportAndNoContent) {
  // The first tag succeeds with a report, the second fails and ends the page, so the third is
  // never run. The failure page is built from the reports gathered so far, not from the body,
  // which is why SECRET is gone while the first tag's note remains.
  HttpResponse r = Render("SECRET<vokTestReport><vokTestFail><vokTestEcho text=later>");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.find("SECRET"), std::string::npos);
  EXPECT_EQ(r.body.find("SHOULD-NOT-APPEAR"), std::string::npos);
  EXPECT_EQ(r.body.find("later"), std::string::npos);
  size_t note = r.body.find("A note");
  size_t first = r.body.find("First problem");
  size_t second = r.body.find("Second problem");
  ASSERT_NE(note, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(note, first);
  EXPECT_LT(first, second);
  // What the result code means follows the module's reports.
  EXPECT_GT(r.body.find("The module could not complete the request."), second) << r.body;
  EXPECT_EQ(r.body.find("VGen"), std::string::npos);
  // One failure, although two tags gave reports: the count follows the result code.
  EXPECT_EQ(stats_.failed_tags.load(), 1u);
}

TEST_F(PageRendererTest, ReportsOfASucceedingTagReplaceItsOutput) {
  HttpResponse r = Render("X<vokTestReport>Y");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("A note"), std::string::npos);
  EXPECT_EQ(r.body.find("hidden output"), std::string::npos);
  EXPECT_EQ(r.body.front(), 'X');
  EXPECT_EQ(r.body.back(), 'Y');
  // With inline errors a failed tag's reports are put in its place and the page goes on, keeping
  // its status of 200.
  r = Render("X<vokTestFail>Y", true);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("Second problem"), std::string::npos);
}

TEST_F(PageRendererTest, RedirectEndsThePage) {
  // Had the tag after the redirect been run, its failure would have made this a 500. A redirect
  // without a status of its own gets 302; one from 300 to 399, such as the 301 below, is kept.
  HttpResponse r = Render("text<vokTestRedirect url=\"/next.html\"><vokTestFail>");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(Header(r, "Location"), "/next.html");
  EXPECT_TRUE(r.body.empty());
  r = Render("<vokTestRedirect url=\"/moved\" status=\"301\">");
  EXPECT_EQ(r.status, 301);
  // A status without a redirect does not end the page: it becomes the page's status, and the tag's
  // output is still added.
  r = Render("<vokTestStatus>");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "missing");
}

TEST_F(PageRendererTest, ArgumentsAndDatabaseCallback) {
  // The value is UTF-8 here, and the module again sees é as the byte E9.
  request_.args = {{"w", "caf\xC3\xA9"}, {"n", "1"}};
  HttpResponse r = Render("<vokTestArgs arg=w><vokTestDb>");
  EXPECT_NE(r.body.find("<span class=\"arg\">caf\xC3\xA9</span><span class=\"hex\">636166e9"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("w=caf\xC3\xA9;n=1;"), std::string::npos);
  EXPECT_NE(r.body.find("<span class=\"script\">/page.html</span>"), std::string::npos);
  EXPECT_NE(r.body.find("db=0,0"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("OVERRUN"), std::string::npos);
}

TEST_F(PageRendererTest, ActionHeadIsCleanedAndBodyLengthIsOurs) {
  const Binding* action = modules_.FindAction("TestAction");
  ASSERT_NE(action, nullptr);
  // An action has no element in a page, hence the null tag.
  CallOutcome outcome = RunCall(*action->module, CallKind::kAction, action->name, nullptr, env_);
  HttpResponse r = ActionResponse(outcome, env_);
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(Header(r, "Location"), "/target.html");
  EXPECT_EQ(Header(r, "X-Test"), "ok");
  EXPECT_EQ(Header(r, "X-Folded"), "a");
  // The module writes its own response head, which is parsed rather than passed through. Headers
  // that describe the connection or the body's length must not reach the client from there, since
  // they could contradict how the answer is really sent.
  for (const char* dropped :
       {"Connection", "X-Secret", "Transfer-Encoding", "Content-Length", "X-Bare"}) {
    EXPECT_EQ(Header(r, dropped), "<none>") << dropped;
  }
  EXPECT_EQ(r.body, "body");

  // Output that does not begin with "HTTP/" has no head to parse: all of it becomes the body, with
  // status 200.
  request_.args = {{"mode", "plain"}};
  r = ActionResponse(RunCall(*action->module, CallKind::kAction, action->name, nullptr, env_),
                     env_);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>plain TestAction</p>");
  request_.args = {{"mode", "fail"}};
  r = ActionResponse(RunCall(*action->module, CallKind::kAction, action->name, nullptr, env_),
                     env_);
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("Action failed"), std::string::npos);
}

TEST_F(PageRendererTest, BusyStoreRunsTheTagAgainThenFailsIt) {
  // A short busy timeout, so that each attempt kept from the lock gives up soon.
  ASSERT_NE(UseFileStore("busy", 20), nullptr);
  // Another process holds the write lock for the whole call: a tag that
  // only reads goes on beside it, one that writes cannot.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  HttpResponse r = Render("<vokTestDb>");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "db=0,0");
  EXPECT_EQ(stats_.database_retries.load(), 0u);
  // Read after the first page, so that its call is not part of the difference below.
  uint64_t calls = modules_.modules().front()->calls.load();
  r = Render("page text<vokTestDb create=T>");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("too busy"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("page text"), std::string::npos);
  // The first run plus each retry: were kMaxDatabaseRetries 3, the module would be called 4 times
  // and 3 retries counted.
  EXPECT_EQ(modules_.modules().front()->calls.load() - calls, 1u + kMaxDatabaseRetries);
  EXPECT_EQ(stats_.database_retries.load(), static_cast<uint64_t>(kMaxDatabaseRetries));
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // With the lock released the same tag succeeds; the third number appears only when create is
  // given.
  r = Render("<vokTestDb create=T>");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "db=0,0,0");
}

// A held call that is to run again: a conflict found by its first attempt,
// or, for a kind whose first attempts mostly ran again, one handed on before
// it ran. The worker runs neither again (RunsAgain); the next attempt, run
// elsewhere by RerunHeldCall, is held until its own commit has ended.
TEST_F(PageRendererTest, ACallToRunAgainIsHandedOnAndItsNextAttemptHeld) {
  db::Engine* engine = UseFileStore("rerun", 20);
  ASSERT_NE(engine, nullptr);
  std::atomic<uint64_t>& calls = modules_.modules().front()->calls;
  const std::string kind = "vokTestDb " + env_.journal.path + ":1";
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file_.c_str(), &other), SQLITE_OK);
  struct Case {
    const char* what;
    const char* page;       // a tag on line 1 that creates a database
    uint64_t module_calls;  // before the call is handed on
    uint64_t reruns;        // counted once its next attempt has run
  };
  // The order matters. Both pages make calls of the same kind, and the second case first drives
  // that kind to run again mostly; done earlier, that would have the conflict case handed on
  // before its module call too. The names differ because the first case's database exists by the
  // time the second runs.
  const Case cases[] = {{"a conflict", "<p><vokTestDb create=\"T\"></p>", 1, 1},
                        {"handed on before it ran", "<p><vokTestDb create=\"U\"></p>", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Another process writes while the page runs: its first attempts cannot
    // take the write lock, and ask to run again.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Only the second case loops: each page fails on the held lock and adds to the kind's record,
    // until the engine expects its calls to run again.
    while (c.module_calls == 0 && !engine->MostlyRunsAgain(kind)) {
      ASSERT_EQ(Render(c.page).status, 500);
    }
    // The page is kept by reference in the held answer, so it is declared before held and outlives
    // it.
    ScannedPage page;
    ScanError scan_error;
    ASSERT_TRUE(ScanPage(
        c.page, [this](std::string_view n) { return modules_.FindTag(n) != nullptr; },
        Charset::kUtf8, &page, &scan_error));
    uint64_t before = calls.load(), reruns = stats_.database_retries.load();
    HeldAnswer held;
    // No answer comes back because the tag's commit was handed on; held now carries the rest of
    // the page.
    ASSERT_FALSE(StartPage(page, env_, false, &held));
    // There is no commit to wait for: the call stopped at the conflict or was never run.
    ASSERT_TRUE(held.commit->Ended());
    EXPECT_TRUE(held.commit->RunsAgain());
    EXPECT_EQ(calls.load() - before, c.module_calls);
    // The lock must be gone before the rerun, which would otherwise meet the same conflict.
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    std::shared_ptr<HeldCommit> next = held.rerun();
    EXPECT_EQ(calls.load() - before, c.module_calls + 1);
    // A retry is counted only where an attempt came before: the conflict case ran its module twice
    // and counts 1, the other ran it once and counts 0.
    EXPECT_EQ(stats_.database_retries.load() - reruns, c.reruns);
    // When the next attempt has a commit of its own, finish must wait until that has ended. The
    // promise blocks the test until Then's callback has run.
    if (next != nullptr) {
      std::promise<void> ended;
      next->Then([&] { ended.set_value(); });
      ended.get_future().wait();
      EXPECT_FALSE(next->RunsAgain());
    }
    // Adds the tag's outcome and then the segments after it, hence the closing </p> in the body.
    HttpResponse r = held.finish();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<p>db=0,0,0</p>");
  }
  sqlite3_close(other);
}

// A tag's history says what its last call reached: a tag that opens no
// database got no session (its next call is judged and committed by
// nothing), one on the embedded store reached a store that serialises.
TEST_F(PageRendererTest, ATagsHistoryTellsWhatItsLastCallReached) {
  struct Case {
    const char* page;
    CallHistory::Place place;
  };
  const Case cases[] = {{"<vokTestEcho text=abc>", CallHistory::Place::kNoStore},
                        {"<vokTestDb create=\"H\">", CallHistory::Place::kSerialised}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    ScannedPage page;
    ScanError error;
    ASSERT_TRUE(ScanPage(
        c.page, [this](std::string_view n) { return modules_.FindTag(n) != nullptr; },
        Charset::kUtf8, &page, &error));
    // One history per segment, text included, because the renderer indexes them by segment number.
    auto histories = std::make_unique<CallHistory[]>(page.segments.size());
    EXPECT_EQ(RenderPage(page, env_, false, histories.get()).status, 200);
    for (size_t i = 0; i < page.segments.size(); ++i) {
      // A text segment makes no call, so its history stays as it was made.
      EXPECT_EQ(histories[i].place(),
                page.segments[i].is_tag ? c.place : CallHistory::Place::kUnknown);
      EXPECT_EQ(histories[i].threads(), nullptr);
    }
  }
}

// The databases a store holds, by name.
std::vector<std::string> DatabaseNames(const std::filesystem::path& file) {
  std::vector<std::string> names;
  sqlite3* store = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &store), SQLITE_OK);
  sqlite3_exec(
      store, "SELECT CAST(name AS TEXT) FROM vok_databases ORDER BY name",
      [](void* out, int, char** values, char**) {
        // SQLite takes a plain function pointer, so the lambda captures nothing and reaches names
        // through the void pointer; returning 0 asks for the next row.
        static_cast<std::vector<std::string>*>(out)->emplace_back(values[0]);
        return 0;
      },
      &names, nullptr);
  sqlite3_close(store);
  return names;
}

TEST_F(PageRendererTest, ATagKeepsItsChangesOnlyWhenTheRequestKeepsThem) {
  ASSERT_NE(UseFileStore("scope", db::EngineOptions().busy_timeout_ms), nullptr);
  EXPECT_EQ(Render("<vokTestDb create=\"Kept\">").body, "db=0,0,0");
  // The rollback stays in force in env_ for the page rendered next. Both its tags still see their
  // calls succeed, yet neither database is in the file afterwards.
  env_.transaction.Rollback();  // as for a request that must change nothing
  EXPECT_EQ(Render("<vokTestDb create=\"Dropped\"><vokTestDb create=\"Also\">").body,
            "db=0,0,0db=0,0,0");
  EXPECT_EQ(DatabaseNames(file_), std::vector<std::string>{"Kept"});
}

TEST_F(PageRendererTest, ModuleBuffersAreAllReturned) {
  int64_t before = CurrentAllocatorStats().blocks;
  Render("<vokTestEcho text=abc><vokTestArgs arg=x>");
  EXPECT_EQ(CurrentAllocatorStats().blocks, before);
  // Without this the equality above would also hold if the module had never used the allocator.
  EXPECT_GT(CurrentAllocatorStats().total_allocations, 0);
}

}  // namespace
}  // namespace vokhost
