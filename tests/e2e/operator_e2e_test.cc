// End-to-end tests of what a site's operator meets: the command line's
// errors, `vokhost check` on the configuration and the pages, a second
// server on a port that is taken, SIGHUP after a log rotation, and failed
// tags explained in words, in the site's layout and in the log, and the
// health and metrics pages, and the files page.
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "e2e/vokhost_fixture.h"

namespace vokhost::e2e {
namespace {

namespace fs = std::filesystem;

// Adds nothing to VokhostTest; it only gives these tests a suite name of their own. The helpers
// they call without defining them here, such as StartServer, MakeSite, client, server and
// work_dir, come from that base or its header.
class OperatorE2eTest : public VokhostTest {};

struct CommandResult {
  // Stays -1 when there is no exit code to report: the pipe could not be opened, or the shell that
  // ran the command was ended by a signal. The tests expect 0 or 1, so -1 fails them.
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs vokhost with arguments (a shell word list) and `input` as its
// standard input.
CommandResult RunVokhost(const std::string& arguments, const std::string& input = "") {
  // The input is printf's format string inside single quotes, so the shell's printf turns a
  // backslash and n into a newline; a caller must not pass a single quote, and a percent sign
  // would start a conversion. With no input, standard input ends at once and a command that reads
  // it cannot wait for a terminal. The shell splits the arguments, so a path with a space would
  // become two words. A pipeline's exit status is that of its last command, here vokhost.
  std::string command =
      "printf '" + input + "' | " + std::string(kVokhostBinary) + " " + arguments + " 2>&1";
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  // The output is read to its end before pclose, so a command that prints more than the pipe holds
  // is not left blocked on writing while this side waits for it to exit.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  // pclose returns a wait status, not the exit code itself: on Linux an exit with 1 comes back as
  // 256, and WEXITSTATUS makes it 1 again.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST_F(OperatorE2eTest, CommandLineErrorsSayWhyAndExitWithOne) {
  // Each reason is compared as the start of the output, so an entry may stop before wording that
  // the test does not fix, such as the rest of the list after "chek". That entry is near enough to
  // a real subcommand to get a suggestion; "frobnicate" gets only the list.
  const std::pair<const char*, const char*> cases[] = {
      {"",
       "vokhost: a subcommand is required: serve, render, passwd, group, check or journal "
       "(vokhost --help describes them)\n"},
      {"serve --bogus", "vokhost: The following argument was not expected: --bogus"},
      {"serve --config /nonexistent.toml", "vokhost: --config: File does not exist"},
      {"render", "vokhost: PAGE is required"},
      {"serve --listen nowhere", "vokhost: --listen must be HOST:PORT"},
      {"frobnicate",
       "vokhost: unknown subcommand frobnicate; the subcommands are serve, render, passwd, group, "
       "check and journal (vokhost --help describes them)\n"},
      {"chek", "vokhost: unknown subcommand chek (did you mean check?); the subcommands are"},
  };
  for (const auto& [arguments, reason] : cases) {
    CommandResult r = RunVokhost(arguments);
    EXPECT_EQ(r.status, 1) << arguments << ": " << r.output;
    // rfind with position 0 can match only at index 0, so this asks whether the output starts with
    // the reason, without searching the rest.
    EXPECT_EQ(r.output.rfind(reason, 0), 0u) << arguments << ": " << r.output;
  }
  for (const char* help : {"help", "--help"}) {
    CommandResult r = RunVokhost(help);
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(
        r.output.rfind("vokhost: a web server that runs page-tag modules\nUsage: vokhost ", 0), 0u)
        << help << ": " << r.output;
    EXPECT_NE(r.output.find("journal"), std::string::npos) << help << ": " << r.output;
  }
  CommandResult serve_help = RunVokhost("help serve");
  EXPECT_EQ(serve_help.status, 0);
  EXPECT_NE(serve_help.output.find("--listen"), std::string::npos) << serve_help.output;
  CommandResult version = RunVokhost("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output.rfind("vokhost ", 0), 0u) << version.output;
}

TEST_F(OperatorE2eTest, CheckRefusesUnknownKeysAndReportsPageProblems) {
  fs::path config = work_dir() / "check.toml";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command reads it. Opening it the same way further down truncates it, which removes the
  // misspelt key.
  std::ofstream(config) << "lisen = \"127.0.0.1:8080\"\n";
  CommandResult unknown = RunVokhost("check --config " + config.string());
  EXPECT_EQ(unknown.status, 1);
  // The whole output is compared, so the refusal of the key must be the only thing printed.
  EXPECT_EQ(unknown.output,
            "vokhost: " + config.string() + " line 1: unknown key lisen (did you mean listen?)\n");

  fs::path site = MakeSite({{"index.html", "<p><vokCreditCard cardNumber=\"1\"></p>"},
                            {"ads/typo.html", "x\n<vokBanerAd group=\"Sports\">"},
                            {"open.html", "<vokBannerAd group=\"a></p>"}});
  std::ofstream(config) << "root = \"" << site.string() << "\"\nmodules = [\"" << kRealModule
                        << "\"]\n";
  // Begins with a space because it is appended directly to the other arguments of both checks
  // below.
  std::string state = " --state " + (work_dir() / "state").string();
  CommandResult pages = RunVokhost("check --config " + config.string() + state);
  EXPECT_EQ(pages.status, 1) << pages.output;
  EXPECT_NE(pages.output.find("vokhost: " + (site / "ads" / "typo.html").string() +
                              " line 2: <vokBanerAd> is not a tag of any loaded module (did you "
                              "mean <vokBannerAd>?)\n"),
            std::string::npos)
      << pages.output;
  // Only the file and line are fixed here; the wording of the problem may change without failing
  // the test.
  EXPECT_NE(pages.output.find("vokhost: " + (site / "open.html").string() + " line 1: "),
            std::string::npos)
      << pages.output;
  EXPECT_EQ(pages.output.find("configuration ok"), std::string::npos);

  // The counterpart to the failing run: with the same module and state folder, the demo site's
  // pages must pass, with exit status 0 and the success line that the run above must not print.
  CommandResult demo =
      RunVokhost("check --root " + std::string(kDemoSite) + " --module " + kRealModule + state);
  EXPECT_EQ(demo.status, 0) << demo.output;
  EXPECT_NE(demo.output.find("configuration ok\n"), std::string::npos);
}

TEST_F(OperatorE2eTest, CheckNamesTheFileAndLineOfABadValueOrSyntax) {
  const std::pair<const char*, const char*> cases[] = {
      {"root = \"x\"\nthreads = \"four\"\n", "line 2: threads must be a non-negative integer"},
      {"listen = \"127.0.0.1:8080\n", "line 1: a string is missing its closing quote"},
      {"[logs]\nhost = \"h.log\"\nmodules = [\"m.so\"]\n",
       "line 3: unknown key logs.modules: modules is a top-level key, and top-level keys must "
       "come before the first [table]"},
  };
  fs::path config = work_dir() / "bad.toml";
  for (const auto& [text, reason] : cases) {
    // Each round truncates the same file, so no text of the previous case is left to shift the
    // line numbers.
    std::ofstream(config) << text;
    CommandResult r = RunVokhost("check --config " + config.string());
    EXPECT_EQ(r.status, 1) << text;
    EXPECT_EQ(r.output, "vokhost: " + config.string() + " " + reason + "\n") << text;
  }
}

TEST_F(OperatorE2eTest, CheckWithAModuleThatFailsToLoadSaysSoOnceNotOnEveryPage) {
  fs::path site = MakeSite({{"a.html", "<vokBannerAd group=\"x\">"},
                            {"b.html", "<vokCreditBank mode=\"queryCredits\">"}});
  // Nothing creates this file, so loading the module must fail.
  fs::path missing = work_dir() / "missing.so";
  CommandResult r = RunVokhost("check --root " + site.string() + " --module " + missing.string() +
                               " --state " + (work_dir() / "state").string());
  EXPECT_EQ(r.status, 1);
  // The load failure must come first, since it is the cause of what follows; a complaint about
  // each page's tag would bury it.
  EXPECT_EQ(r.output.rfind("vokhost: cannot load module " + missing.string(), 0), 0u) << r.output;
  EXPECT_EQ(r.output.find("is not a tag of any loaded module"), std::string::npos) << r.output;
  // The count is one tag in a.html plus one in b.html; a tag added to either page changes it. The
  // leading newline in the text sought makes the summary begin a line of its own after the load
  // error.
  EXPECT_NE(r.output.find("\nvokhost: the pages' tags are not checked while a module fails to "
                          "load (2 uses of tags that no loaded module registers)\n"),
            std::string::npos)
      << r.output;
}

TEST_F(OperatorE2eTest, ASecondServerOnTheSameStateFolderIsRefused) {
  ASSERT_TRUE(StartServer());
  // Bounded: a second server that did start would serve until stopped.
  std::string command = "timeout 20 " + std::string(kVokhostBinary) +
                        " serve --listen 127.0.0.1:0 --state " + server().state_dir().string() +
                        " --module " + kRealModule + " --root " + kDemoSite + " 2>&1";
  // The command is run here and not through RunVokhost because timeout has to stand in front of
  // the binary. Port 0 asks for any free port, so the refusal can come only from the shared state
  // folder and not from the address.
  CommandResult second;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) second.output.append(buffer, n);
  int status = pclose(pipe);
  // timeout exits with 124 when it has to stop the command, so a second server that did start
  // fails this check instead of passing for a refusal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << second.output;
  // The process named must be the first server, the one that holds the folder, not the one being
  // refused.
  EXPECT_EQ(second.output, "vokhost: the state folder " + server().state_dir().string() +
                               " is in use by another vokhost (process " +
                               std::to_string(server().pid()) +
                               "): two servers need two state folders (--state)\n");
  // The refused start must leave the running server untouched.
  EXPECT_EQ(client().Get("/").status, 200);
}

TEST_F(OperatorE2eTest, ASecondServerOnATakenPortDoesNotStart) {
  ASSERT_TRUE(StartServer());
  // The second server gets a state folder of its own; with the first one's it would be refused for
  // the folder before the port was tested.
  CommandResult second = RunVokhost("serve --listen 127.0.0.1:" + std::to_string(server().port()) +
                                    " --state " + (work_dir() / "second").string() + " --module " +
                                    kRealModule + " --root " + kDemoSite);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(
      second.output.find("vokhost: cannot listen on 127.0.0.1:" + std::to_string(server().port())),
      std::string::npos)
      << second.output;
  EXPECT_EQ(client().Get("/").status, 200);
}

TEST_F(OperatorE2eTest, HangUpReopensTheLogsAfterARotation) {
  ASSERT_TRUE(StartServer());
  ASSERT_EQ(client().Get("/").status, 200);
  fs::path logs = server().state_dir() / "logs";
  // Renaming does not disturb a file that is open: until the signal the server goes on writing to
  // the same files under their new names, which is what a log rotation relies on.
  fs::rename(logs / "access.log", logs / "access.log.1");
  fs::rename(logs / "vokhost.log", logs / "vokhost.log.1");
  // Success here means only that the signal was sent, not that the server has acted on it, hence
  // the wait that follows.
  ASSERT_EQ(kill(server().pid(), SIGHUP), 0);
  // The reload is logged last; wait for it before the next request.
  for (int i = 0; i < 100 && ReadFile(logs / "vokhost.log").empty(); ++i) {
    // At most 100 waits of 20 ms, about two seconds. If the new log is still empty then, the check
    // below fails instead of the test hanging.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(ReadFile(logs / "vokhost.log").find("reopened the logs and reread the logins"),
            std::string::npos);
  ASSERT_EQ(client().Get("/card/").status, 200);
  // The access logs are read after the server has exited, so no line can still be on its way to
  // them. Together the checks show that the request before the signal is in the old file and the
  // one after it in the new file alone.
  EXPECT_EQ(server().Stop(), 0);
  EXPECT_NE(ReadFile(logs / "access.log").find("\"GET /card/ HTTP/1.1\" 200"), std::string::npos);
  EXPECT_EQ(ReadFile(logs / "access.log.1").find("/card/"), std::string::npos);
  EXPECT_NE(ReadFile(logs / "access.log.1").find("\"GET / HTTP/1.1\" 200"), std::string::npos);
}

TEST_F(OperatorE2eTest, FailuresAreExplainedInWordsInTheSiteLayoutAndLoggedAsPlainText) {
  ServerOptions options;
  // add.html adds the same member at each request, so the first succeeds and the second must fail.
  // missing.html leaves out the username. vokhost-error.html is the site's layout for failures,
  // with the heading, reports and status filled in by the host.
  options.site = MakeSite({
      {"add.html", "<p><vokCreditBank mode=\"addUser\" group=\"g\" username=\"ann\"></p>"},
      {"missing.html", "<p><vokCreditBank mode=\"queryCredits\"></p>"},
      {"vokhost-error.html",
       "<html><body class=\"mine\"><h1>{{heading}}</h1>{{reports}}"
       "<p>Error {{status}}</p></body></html>"},
  });
  ASSERT_TRUE(StartServer(options));
  ASSERT_EQ(client().Get("/add.html").status, 200);
  HttpResult again = client().Get("/add.html");
  EXPECT_EQ(again.status, 500);
  // The module's own report, then what its result code means; no code.
  size_t own = again.body.find("The given username is already in use.");
  size_t sentence = again.body.find("A record with the same value exists already.");
  EXPECT_NE(own, std::string::npos) << again.body;
  EXPECT_NE(sentence, std::string::npos) << again.body;
  EXPECT_LT(own, sentence);
  // The result code is kept off the page, where a visitor could make nothing of it, but the log
  // line checked below does carry it.
  EXPECT_EQ(again.body.find("VUnq"), std::string::npos);
  EXPECT_EQ(again.body.rfind("<html><body class=\"mine\"><h1>This page could not be shown</h1>", 0),
            0u)
      << again.body;
  EXPECT_NE(again.body.find("<p>Error 500</p>"), std::string::npos);

  HttpResult missing = client().Get("/missing.html");
  EXPECT_EQ(missing.status, 500);
  HttpResult not_found = client().Get("/nothing-here.html");
  EXPECT_EQ(not_found.status, 404);
  // The same layout must serve a page that does not exist, although no tag has failed and only the
  // status differs.
  EXPECT_NE(not_found.body.find("<p>Error 404</p>"), std::string::npos) << not_found.body;

  EXPECT_EQ(server().Stop(), 0);
  std::string log = ReadFile(server().state_dir() / "logs" / "vokhost.log");
  // The log entry names the tag, its line and its page before the sentence, so that the operator
  // can find the tag without seeing the visitor's error page.
  EXPECT_NE(log.find("[vokhost] tag vokCreditBank on line 1 of /add.html failed: A record with the "
                     "same value exists already. (VUnq)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("error report: An <vokCreditBank> tag was found but it is missing its "
                     "\"username\" parameter."),
            std::string::npos)
      << log;
  // The report just checked contains quotes and angle brackets, which HTML would need as entities;
  // finding none shows that the log gets the text itself and not the page's markup.
  EXPECT_EQ(log.find("&quot;"), std::string::npos) << log;
  EXPECT_EQ(log.find("&lt;"), std::string::npos) << log;
}

TEST_F(OperatorE2eTest, HealthNeedsNoLoginAndMetricsAreForThisMachineOrALogin) {
  ServerOptions options;
  options.users = {{"admin", "pw"}};
  options.site = MakeSite({{"card.html", "<vokCreditCard cardNumber=\"{{form:n}}\">"},
                           {"add.html",
                            "<vokCreditBank mode=\"addUser\" group=\"g\" "
                            "username=\"{{form:u}}\">"}});
  ASSERT_TRUE(StartServer(options));
  HttpResult health = client().Get("/_vokhost/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  // The requests from the health page to the metrics page are the figures expected below: three
  // answers of 200 (health, card, first add), one 500 (ann added again) and one 404. A request
  // added in between changes them.
  ASSERT_EQ(client().Get("/card.html?n=4111111111111111").body, "Yes");
  ASSERT_EQ(client().Get("/add.html?u=ann").body, "Yes");
  ASSERT_EQ(client().Get("/add.html?u=ann").status, 500);
  EXPECT_EQ(client().Get("/nothing.html").status, 404);

  HttpResult metrics = client().Get("/_vokhost/metrics");
  ASSERT_EQ(metrics.status, 200) << metrics.body;
  EXPECT_EQ(metrics.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // The metrics request is not in its own count, or the 200s would be 4. vokCreditBank ran twice
  // and failed once; vokCreditCard ran once, and its failures must be listed as 0 rather than left
  // out.
  for (const char* line : {
           "# TYPE vokhost_requests_total counter\n",
           "vokhost_requests_total{code=\"200\"} 3\n",
           "vokhost_requests_total{code=\"404\"} 1\n",
           "vokhost_requests_total{code=\"500\"} 1\n",
           "vokhost_tag_runs_total{tag=\"vokCreditCard\"} 1\n",
           "vokhost_tag_runs_total{tag=\"vokCreditBank\"} 2\n",
           "vokhost_tag_failures_total{tag=\"vokCreditBank\"} 1\n",
           "vokhost_tag_failures_total{tag=\"vokCreditCard\"} 0\n",
           "vokhost_store_reruns_total 0\n",
           "# TYPE vokhost_store_lock_waits_total counter\n",
           "vokhost_open_connections 1\n",
       }) {
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << metrics.body;
  }
  // Adding ann had to be stored, so the number of commits cannot be 0; the exact number is left
  // open.
  EXPECT_EQ(metrics.body.find("vokhost_store_commits_total 0\n"), std::string::npos)
      << metrics.body;

  // Through a proxy on this machine the metrics need a login, as every
  // other page under /_vokhost/.
  const Fields forwarded = {{"X-Forwarded-For", "198.51.100.7"}};
  EXPECT_EQ(client().Get("/_vokhost/metrics", forwarded).status, 401);
  EXPECT_EQ(client().Get("/_vokhost/health", forwarded).status, 200);
  // The login applies to the requests after it, so the checks that expect a refusal have to come
  // first.
  client().SetLogin("admin", "pw");
  EXPECT_EQ(client().Get("/_vokhost/metrics", forwarded).status, 200);
}

TEST_F(OperatorE2eTest, AMonitoringGroupGetsTheMetricsAndNothingElseOfTheHostPages) {
  ServerOptions options;
  options.users = {{"prometheus", "pw"}};
  // Both prefixes cover the metrics page. The longer one admits the group, and its rule must win
  // there without opening the shorter one.
  options.config =
      "[protection]\nprefixes = [\"/_vokhost/\", \"/_vokhost/metrics\"]\n"
      "admit = { \"/_vokhost/metrics\" = [\"monitoring\"] }\n";
  ASSERT_TRUE(StartServer(options));
  // The group is given through the command line while the server runs, and no signal follows, so
  // the server has to notice the changed users file by itself. The doubled backslash reaches the
  // shell's printf as an escape, which ends the password with a newline. --allow-short is needed
  // for a password of two characters.
  CommandResult group = RunVokhost("passwd --allow-short --group monitoring " +
                                       (server().state_dir() / "users").string() + " prometheus",
                                   "pw\\n");
  ASSERT_EQ(group.status, 0) << group.output;
  const Fields forwarded = {{"X-Forwarded-For", "198.51.100.7"}};
  client().SetLogin("prometheus", "pw");
  EXPECT_EQ(client().Get("/_vokhost/metrics", forwarded).status, 200);
  // 403 and not 401: the login is accepted, but its group is not admitted to this page.
  EXPECT_EQ(client().Get("/_vokhost/", forwarded).status, 403);
}

// A multipart/form-data body with the field action=upload and one file.
std::string UploadBody(const std::string& file_name, const std::string& data) {
  // The delimiter must agree with the boundary in the callers' Content-Type header. The line break
  // before the last delimiter belongs to the delimiter, so the saved file equals data exactly.
  // file_name goes in as it is, so a caller has to escape a quote itself.
  return "--b0undary\r\nContent-Disposition: form-data; name=\"action\"\r\n\r\nupload\r\n"
         "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         file_name + "\"\r\nContent-Type: text/csv\r\n\r\n" + data + "\r\n--b0undary--\r\n";
}

TEST_F(OperatorE2eTest, FilesPageListsDownloadsUploadsAndDeletesForAdministratorsOnly) {
  ServerOptions options;
  options.users = {{"admin", "pw"}};
  // 65536 bytes is above the small uploads here and below the 70000 bytes of big.csv, which alone
  // must therefore be answered with 413.
  options.config = "[limits]\nbody_bytes = 65536\n";
  ASSERT_TRUE(StartServer(options));
  const fs::path files = server().state_dir() / "files";
  const Fields same_site = {{"Origin", server().base_url()}};
  const Fields upload = {{"Origin", server().base_url()},
                         {"Content-Type", "multipart/form-data; boundary=b0undary"}};
  // The byte order mark, the CRLF line ends and the accented letter would each show a conversion;
  // comparing the saved and the downloaded file with these bytes proves that neither way changes
  // them.
  const std::string data = "\xEF\xBB\xBFGroup,Client\r\nSports,Caf\xC3\xA9\r\n";

  EXPECT_EQ(client().Get("/_vokhost/files/").status, 401);
  client().SetLogin("admin", "pw");
  HttpResult empty = client().Get("/_vokhost/files/");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_NE(empty.body.find("id=\"no-files\""), std::string::npos);
  // The login is valid by now, so it is the foreign Origin that earns the 403. The uploads below
  // differ by sending the server's own.
  EXPECT_EQ(client()
                .Send("POST", "/_vokhost/files/", UploadBody("x.csv", data),
                      {{"Origin", "http://evil.example"},
                       {"Content-Type", "multipart/form-data; boundary=b0undary"}})
                .status,
            403);

  HttpResult saved = client().Send("POST", "/_vokhost/files/", UploadBody("ads.csv", data), upload);
  EXPECT_EQ(saved.status, 303) << saved.body;
  // The redirect carries the saved name in its query, from which the list page makes its "Saved"
  // message.
  EXPECT_EQ(saved.Header("Location"), "/_vokhost/files/?saved=ads.csv");
  EXPECT_EQ(ReadFile(files / "ads.csv"), data);
  // A browser that sends the client's whole path: only the name is kept.
  EXPECT_EQ(
      client().Send("POST", "/_vokhost/files/", UploadBody("/home/ann/b.csv", "x"), upload).status,
      303);
  EXPECT_EQ(ReadFile(files / "b.csv"), "x");
  // A leading dot, the parent folder, an escaped quote and an empty name: each is refused as a bad
  // request rather than changed into some other name.
  for (const char* refused : {".hidden", "..", "a\\\"b.csv", ""}) {
    EXPECT_EQ(client().Send("POST", "/_vokhost/files/", UploadBody(refused, "x"), upload).status,
              400)
        << refused;
  }
  EXPECT_EQ(
      client()
          .Send("POST", "/_vokhost/files/", UploadBody("big.csv", std::string(70000, 'x')), upload)
          .status,
      413);
  // An upload over the limit must leave no partial file behind.
  EXPECT_FALSE(fs::exists(files / "big.csv"));

  HttpResult list = client().Get("/_vokhost/files/?saved=ads.csv");
  EXPECT_NE(list.body.find("<strong>Saved ads.csv.</strong>"), std::string::npos) << list.body;
  EXPECT_NE(list.body.find("<a href=\"/_vokhost/files/ads.csv\" download>ads.csv</a>"),
            std::string::npos)
      << list.body;
  HttpResult download = client().Get("/_vokhost/files/ads.csv");
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, data);
  EXPECT_EQ(download.Header("Content-Disposition"), "attachment; filename=\"ads.csv\"");

  // Nothing outside the folder, and no link, is served or deleted.
  fs::create_symlink(server().state_dir() / "link.key", files / "key");
  for (const char* outside :
       {"/_vokhost/files/key", "/_vokhost/files/..%2flink.key", "/_vokhost/files/missing.csv"}) {
    HttpResult r = client().Get(outside);
    EXPECT_TRUE(r.status == 404 || r.status == 400) << outside << ": " << r.status;
    // The answer must not leak the key, whatever its status. An empty link.key would fail this
    // too, because an empty string is found in any body.
    EXPECT_EQ(r.body.find(ReadFile(server().state_dir() / "link.key")), std::string::npos);
  }
  EXPECT_EQ(
      client().Post("/_vokhost/files/", {{"action", "delete"}, {"name", "key"}}, same_site).status,
      404);
  // Deleting by the link's name must not reach through to the key it points to.
  EXPECT_TRUE(fs::exists(server().state_dir() / "link.key"));
  HttpResult deleted =
      client().Post("/_vokhost/files/", {{"action", "delete"}, {"name", "ads.csv"}}, same_site);
  EXPECT_EQ(deleted.status, 303);
  EXPECT_FALSE(fs::exists(files / "ads.csv"));
}

TEST_F(OperatorE2eTest, AUtf8ExportIsWhatASpreadsheetReadsAndImportsBack) {
  ServerOptions options;
  options.users = {{"admin", "pw"}};
  options.config = "[files]\ncsv_encoding = \"utf-8\"\n";
  ASSERT_TRUE(StartServer(options));
  client().SetLogin("admin", "pw");
  const fs::path files = server().state_dir() / "files";
  const Fields same_site = {{"Origin", server().base_url()}};
  const std::string bom = "\xEF\xBB\xBF";
  // The literal is split before the "e" because a hex escape takes in every hex digit that follows
  // it, and "e" is one. The file goes straight into the files folder, where the import looks for
  // the bare name.
  std::ofstream(files / "in.csv", std::ios::binary)
      << bom
      << "Group,Client,Ad Name\r\nSports,Caf\xC3\xA9 Z\xC3\xB6"
         "e,One\r\n";
  // Submits the form of the ads page as the signed-in administrator and returns just the status;
  // the action field decides between import and export.
  auto admin = [&](const Fields& fields) {
    return client().Post("/admin/ads.html", fields, same_site).status;
  };
  ASSERT_EQ(admin({{"vokBannerAd_Action", "Import Now"}, {"vokBannerAd_ImportFilename", "in.csv"}}),
            200);
  ASSERT_EQ(
      admin({{"vokBannerAd_Action", "Export Now"}, {"vokBannerAd_ExportFilename", "out.csv"}}),
      200);
  std::string exported = ReadFile(files / "out.csv");
  // The comma after "Ad Name" shows that further columns follow: the export writes more fields
  // than the three that were imported.
  EXPECT_EQ(exported.rfind(bom + "Group,Client,Ad Name,", 0), 0u) << exported;
  EXPECT_NE(exported.find(",Caf\xC3\xA9 Z\xC3\xB6"
                          "e,One,"),
            std::string::npos)
      << exported;
  // The export imports again as it is.
  ASSERT_EQ(
      admin({{"vokBannerAd_Action", "Import Now"}, {"vokBannerAd_ImportFilename", "out.csv"}}),
      200);
  ASSERT_EQ(
      admin({{"vokBannerAd_Action", "Export Now"}, {"vokBannerAd_ExportFilename", "two.csv"}}),
      200);
  std::string twice = ReadFile(files / "two.csv");
  // Importing the export adds its ad beside the one already stored, so the second export must hold
  // the name twice. The search resumes one byte after the first match to find the other.
  size_t first = twice.find(
      "Caf\xC3\xA9 Z\xC3\xB6"
      "e");
  ASSERT_NE(first, std::string::npos) << twice;
  EXPECT_NE(twice.find("Caf\xC3\xA9 Z\xC3\xB6"
                       "e",
                       first + 1),
            std::string::npos)
      << twice;
}

}  // namespace
TEST_F(OperatorE2eTest, LinksInTheFolderLongNamesSourcesAndSpreadsheetCells) {
  ServerOptions options;
  options.users = {{"admin", "pw"}};
  // The member's name comes from the query, so the test can later put chosen text into the
  // journal's cells.
  options.site = MakeSite({{"add.html",
                            "<vokCreditBank mode=\"addUser\" group=\"g\" "
                            "username=\"{{form:username}}\" amount=\"1\">"}});
  ASSERT_TRUE(StartServer(options));
  const fs::path files = server().state_dir() / "files";
  const Fields same_site = {{"Origin", server().base_url()}};
  const Fields upload = {{"Origin", server().base_url()},
                         {"Content-Type", "multipart/form-data; boundary=b0undary"}};
  client().SetLogin("admin", "pw");
  { std::ofstream(files / "real.csv") << "real"; }
  // A link to another file of the folder is neither served, replaced nor
  // deleted.
  fs::create_symlink(files / "real.csv", files / "alias.csv");
  EXPECT_EQ(client().Get("/_vokhost/files/alias.csv").status, 404);
  // Saving under the link's name is a bad request, while fetching or deleting it is simply not
  // found. The target's contents are checked afterwards because a write that followed the link
  // would land there.
  EXPECT_EQ(
      client().Send("POST", "/_vokhost/files/", UploadBody("alias.csv", "new"), upload).status,
      400);
  EXPECT_EQ(client()
                .Post("/_vokhost/files/", {{"action", "delete"}, {"name", "alias.csv"}}, same_site)
                .status,
            404);
  EXPECT_EQ(ReadFile(files / "real.csv"), "real");
  // symlink_status looks at the link itself; a plain status would follow it and report the regular
  // file behind it.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(files / "alias.csv")));

  // Names up to 255 bytes are saved; longer ones are refused, never a 500.
  for (size_t length : {240u, 241u, 250u, 255u, 256u}) {
    // The extension takes four bytes, so the whole name has exactly the given length: for 256 that
    // is 252 letters and ".csv", one byte over the limit.
    const std::string name = std::string(length - 4, 'n') + ".csv";
    long status = client().Send("POST", "/_vokhost/files/", UploadBody(name, "x"), upload).status;
    EXPECT_EQ(status, length <= 255 ? 303 : 400) << length;
  }

  // A source the host does not have is not found.
  EXPECT_EQ(client().Get("/_vokhost/journal?source=nosuch").status, 404);
  EXPECT_EQ(client().Get("/_vokhost/journal?source=nosuch&format=csv").status, 404);

  // Cells a spreadsheet would run as formulas are written as text.
  client().SetLogin("", "");
  for (const char* name : {"=1+2", "+1", "-1", "@SUM(A1)"}) {
    // WithQuery has to encode the names, since a bare plus sign in a query stands for a space and
    // "+1" would arrive changed.
    ASSERT_EQ(client().Get(HttpClient::WithQuery("/add.html", {{"username", name}})).body, "Yes");
  }
  client().SetLogin("admin", "pw");
  const std::string csv = client().Get("/_vokhost/journal?format=csv").body;
  // An apostrophe in front makes a spreadsheet take the cell as text. The commas on both sides pin
  // down the whole cell: "=1+2" must appear as '=1+2 and nothing more.
  for (const char* cell : {",'=1+2,", ",'+1,", ",'-1,", ",'@SUM(A1),"}) {
    EXPECT_NE(csv.find(cell), std::string::npos) << cell << "\n" << csv;
  }
  EXPECT_EQ(csv.find(",=1+2"), std::string::npos) << csv;
}

}  // namespace vokhost::e2e
