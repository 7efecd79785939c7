// Hostile input against a running vokhost with the real module: SQL
// injection in every tag parameter, posted argument and the advanced search;
// path traversal in page paths and export and import names; markup in every
// stored text; CR and LF in redirect targets; oversized and malformed
// requests. Every case must get a clear answer, leave other records alone,
// reach nothing outside its folder and show stored markup only encoded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/bannerad_import.h"
#include "e2e/vokhost_fixture.h"

namespace {

namespace fs = std::filesystem;
using vokhost::e2e::Fields;
using vokhost::e2e::HttpClient;
using vokhost::e2e::HttpResult;

// Button names of the credit-bank administration pages.
const std::string kAddGroup = "1vokCreditBankAction=JT46RL";
// The whole string, equals sign included, is the name of a posted field; the tests pair it with
// "Edit" as the value, and the two add buttons with "Add".
const std::string kListUsers = "1vokCreditBankAction=VR7PSC";
const std::string kAddUser = "1vokCreditBankAction=NOYI4H";

// Texts that try to leave their quotes in SQL or in a criteria text.
const std::vector<std::string> kInjections = {
    "' OR '1'='1",
    "alice' --",
    "x'; DROP TABLE \"__VOKDB__Credit_Bank__\"; --",
    "') OR ('1'='1",
    "\" OR \"\"=\"",
    "' OR Username LIKE '%",
    "%",
    "_",
    "1 OR 1=1",
    "' UNION SELECT * FROM sqlite_master --",
};

// Markup that would run if a page copied it unencoded.
const std::string kScript = "<script>alert(1)</script>";
// This is 23 bytes long and kScript exactly 25, so both still fit as user names, which may have at
// most 25 bytes. Longer markup here would make the account additions in
// StoredMarkupComesBackEncoded fail.
const std::string kImage = "<img src=x onerror=f()>";

// Attributes go in exactly as given, so the caller must quote the values: Tag("a", "b=\"1\"")
// gives <a b="1">.
std::string Tag(const std::string& name, const std::string& attributes) {
  return "<" + name + " " + attributes + ">";
}

// The double quotes are part of the result, so callers append it directly after an equals sign.
// Form("group") gives "{{form:group}}" with its quotes.
std::string Form(const std::string& name) { return "\"{{form:" + name + "}}\""; }

// Every tag with every parameter taken from the request.
std::map<std::string, std::string> HostileSite() {
  const std::string bank = "vokCreditBank";
  const std::string user = "username=" + Form("username");
  const std::string group = "group=" + Form("group");
  const std::string amount = "amount=" + Form("amount");
  const std::string urls = "allowedURL=" + Form("allowed") + " deniedURL=" + Form("denied") +
                           " unknownAccountURL=" + Form("unknown");
  // Keys are page paths relative to the site root. The brackets around the ad tag make "no ad"
  // testable as the exact body "[]", and the text after the guard tag shows whether a request got
  // past it. The pages with odbc attributes let a request replace the data source, and those below
  // admin/ are posted to with a login.
  return {
      {"add.html", Tag(bank, "mode=\"addUser\" " + group + " " + user + " " + amount)},
      {"inc.html", Tag(bank, "mode=\"increment\" " + user + " " + amount)},
      {"dec.html", Tag(bank, "mode=\"decrement\" " + group + " " + user + " " + amount)},
      {"credits.html", Tag(bank, "mode=\"queryCredits\" " + user)},
      {"user.html", Tag(bank, "mode=\"queryUser\" " + user)},
      {"del.html", Tag(bank, "mode=\"deleteUser\" " + user)},
      {"guard.html", Tag(bank, "mode=\"decrementAndRedirect\" " + group + " " + user + " " +
                                   amount + " " + urls) +
                         "guarded content"},
      {"mode.html", Tag(bank, "mode=" + Form("mode") + " " + group + " " + user + " " + amount)},
      {"source.html",
       Tag(bank, "mode=\"queryCredits\" " + user + " odbcDataSource=" + Form("source") +
                     " odbcUsername=" + Form("dbuser") + " odbcPassword=" + Form("dbpassword"))},
      {"ads.html", "[" + Tag("vokBannerAd", group + " rotation=" + Form("rotation")) + "]"},
      {"adsource.html", Tag("vokBannerAd", group + " mode=" + Form("mode") + " odbcDataSource=" +
                                               Form("source") + " odbcUsername=" + Form("dbuser") +
                                               " odbcPassword=" + Form("dbpassword"))},
      {"stats.html", Tag("vokBannerAd", "mode=\"clientStats\" client=" + Form("client") +
                                            " headerColor=" + Form("color"))},
      {"card.html", Tag("vokCreditCard", "cardNumber=" + Form("card"))},
      {"admin/bank.html", Tag(bank, "mode=\"admin\" displayLimit=" + Form("limit"))},
      {"admin/ads.html", Tag("vokBannerAd", "mode=\"admin\" advancedSearch=\"on\"")},
  };
}

// A status that is an answer: success, redirect, or a refusal of the request.
bool ClearAnswer(const HttpResult& r) {
  static const std::set<long> kStatuses = {200, 302, 400, 401, 403, 404, 405, 409, 413, 414, 431, 500};
  return kStatuses.count(r.status) == 1;
}

// The raw text of a response to bytes written on a fresh connection, read
// until the server closes it; empty when writing them failed. The client
// closes its side after writing unless `stay_open`, when it waits like a
// client that has more to send.
std::string RawExchange(int port, const std::string& bytes, bool stay_open = false) {
  // Raw sockets let the tests send bytes that an HTTP client would not produce, and control when
  // the sending side closes.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // The limit of five seconds applies to each recv call. When it expires, recv returns -1 and the
  // read loop ends, so a silent server yields a short or empty answer instead of hanging the test.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  bool sent = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // send may take only part of the bytes, so the loop goes on from the offset reached. A failed
  // connect skips both this loop and the reading.
  for (size_t at = 0; sent && at < bytes.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test process.
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    // After a failed send nothing is read, even if an answer had already arrived. Callers that
    // compare the start of the answer therefore also detect a connection reset during sending.
    sent = n >= 0;
    at += sent ? static_cast<size_t>(n) : 0;
  }
  if (sent) {
    // Closing only the sending half tells the server that no more input comes, while the answer
    // can still be received.
    if (!stay_open) shutdown(fd, SHUT_WR);
    char buffer[4096];
    // Zero means the server closed the connection, and a negative value means an error or the
    // timeout; both end the loop and keep what was read so far.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer;
}

// Runs each test against its own server, filled with three accounts and two ads. The tests send
// hostile requests through the helpers and then mostly call ExpectStoreUnchanged, which reads the
// known values back through the pages. Carol, with no credits, is the account that hostile amounts
// are aimed at, so alice and bob can serve as the fixed reference.
class HostileInput : public vokhost::e2e::VokhostTest {
 protected:
  // In a sanitizer build the server reports memory errors and leaks on its
  // standard error, the last of them when it exits.
  void TearDown() override {
    // The server has to stop before its error output is searched, because leak reports are written
    // only at exit. The base class is torn down last, as server() is still used until then.
    server().Stop();
    EXPECT_EQ(server().ErrorOutput().find("Sanitizer"), std::string::npos)
        << server().ErrorOutput();
    VokhostTest::TearDown();
  }
  void SetUp() override {
    VokhostTest::SetUp();
    vokhost::e2e::ServerOptions options;
    options.site = MakeSite(HostileSite());
    options.users = {{"admin", "secret"}};
    // The limit of 262144 bytes lies between the single values of 200000 bytes, which fit, and the
    // body of more than 300000 bytes that the oversized test sends to exceed it.
    options.config = "[limits]\nbody_bytes = 262144\n";
    // Assertions are used throughout the setup because a fatal failure here keeps the test body
    // from running against a half-filled store.
    ASSERT_TRUE(StartServer(options));
    ASSERT_EQ(Answer("add.html", {{"group", "Staff"}, {"username", "alice"}, {"amount", "10"}}),
              "Yes");
    ASSERT_EQ(Answer("add.html", {{"group", "Staff"}, {"username", "bob"}, {"amount", "20"}}),
              "Yes");
    ASSERT_EQ(Answer("add.html", {{"group", "Staff"}, {"username", "carol"}, {"amount", "0"}}),
              "Yes");
    ASSERT_EQ(client().Get("/ads.html?group=Sports").status, 200);  // defines the ad fields
    std::string error;
    // The two rows carry words the tests search for: "Boots" is an ad in the group Sports,
    // "Secret" and SECRET-AD belong to the group Hidden. A page that shows one of them without
    // being asked for it has selected too much. The returned count must be 2, one for each row.
    ASSERT_EQ(vokhost::e2e::ImportBannerAds(
                  server().state_dir(),
                  std::string(vokhost::e2e::kBannerAdCsvHeader) +
                      "Sports,Acme,Boots,1,IMP,1000000,0,0,2488068,"
                      "\"<a href=\"\"https://shop.example/\"\">Boots</a>\",0,0,0,0\n"
                      "Hidden,Other,Secret,1,IMP,1000000,0,0,2488068,SECRET-AD,0,0,0,0\n",
                  &error),
              2u)
        << error;
  }

  // The leading slash is added here, so pages are named as in HostileSite. No login is sent,
  // because Admin clears it after each use.
  HttpResult Get(const std::string& page, const Fields& arguments) {
    return client().Get(HttpClient::WithQuery("/" + page, arguments));
  }
  // The status is checked with EXPECT, since ASSERT cannot be used in a function that returns a
  // value. A failed page is therefore reported but its body still goes to the caller's comparison.
  std::string Answer(const std::string& page, const Fields& arguments) {
    const HttpResult r = Get(page, arguments);
    EXPECT_EQ(r.status, 200) << page << ": " << r.body;
    return r.body;
  }
  // The page consists of the tag alone, so the body can be compared as a whole, as in "10" for
  // alice.
  std::string Credits(const std::string& username) {
    return Answer("credits.html", {{"username", username}});
  }
  // Posts to an administration page with the login.
  HttpResult Admin(const std::string& page, const Fields& fields) {
    // The login is set for this one request and removed again. If it stayed, the later page path
    // checks would pass the login by right and prove nothing.
    client().SetLogin("admin", "secret");
    HttpResult r = client().Post("/admin/" + page, fields);
    client().SetLogin("", "");
    return r;
  }
  // The number of banner ads, as the count page shows it.
  std::string AdCount() {
    // The result needs a name because the match refers to positions inside its body and is read
    // after the search.
    const HttpResult r = Admin("ads.html", {{"vokBannerAd_Action", "Count"}});
    std::smatch match;
    return std::regex_search(r.body, match, std::regex("There are <b>(\\d+)</b> records"))
               ? match[1].str()
               : "?";
  }
  // The two accounts and the two ads are as SetUp made them.
  void ExpectStoreUnchanged(const std::string& where) {
    // Carol is left out because tests may aim charges at her. The ad count has to be 2, so a test
    // that adds an ad cannot use this check. As the values come from pages, it also shows that the
    // server still answers.
    EXPECT_EQ(Credits("alice"), "10") << where;
    EXPECT_EQ(Credits("bob"), "20") << where;
    EXPECT_EQ(AdCount(), "2") << where;
  }
};

TEST_F(HostileInput, SqlInjectionInTagParametersStaysData) {
  // The answers for a name that does not exist are taken from the server itself and serve as the
  // reference: a hostile name must be treated exactly like an unknown one.
  const std::string unknown = Credits("nobody");
  const std::string noUser = Answer("user.html", {{"username", "nobody"}});
  for (const std::string& text : kInjections) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Credits(text), unknown);
    EXPECT_EQ(Answer("user.html", {{"username", text}}), noUser);
    EXPECT_EQ(Answer("inc.html", {{"username", text}, {"amount", "5"}}), "No");
    // Each set puts the text into one parameter and keeps the others plausible. If a text in the
    // group or user name matched real accounts, alice would drop from 10 to 9 or bob from 20 to
    // 19, and the check at the end would fail.
    for (const Fields& arguments :
         {Fields{{"group", text}, {"username", "alice"}, {"amount", "1"}},
          Fields{{"group", "Staff"}, {"username", text}, {"amount", "1"}},
          Fields{{"group", "Staff"}, {"username", "carol"}, {"amount", text}}}) {
      EXPECT_TRUE(ClearAnswer(Get("dec.html", arguments)));
      Fields withMode = arguments;
      // The same three sets go to the page whose mode also comes from the request, so a hostile
      // mode is tried together with each of them.
      withMode.emplace_back("mode", text);
      EXPECT_TRUE(ClearAnswer(Get("mode.html", withMode)));
    }
    // Here "No" means that no account was deleted; a condition widened by the text would have
    // removed alice and bob as well.
    EXPECT_EQ(Answer("del.html", {{"username", text}}), "No");
    EXPECT_TRUE(ClearAnswer(
        Get("source.html",
            {{"username", "alice"}, {"source", text}, {"dbuser", text}, {"dbpassword", text}})));
    // An ad group or a client that is the text matches nothing.
    const HttpResult ads = Get("ads.html", {{"group", text}, {"rotation", text}});
    EXPECT_EQ(ads.status, 200);
    EXPECT_EQ(ads.body, "[]");
    const HttpResult stats = Get("stats.html", {{"client", text}, {"color", text}});
    EXPECT_TRUE(ClearAnswer(stats));
    EXPECT_EQ(stats.body.find("Boots"), std::string::npos);
    EXPECT_EQ(stats.body.find("Secret"), std::string::npos);
    EXPECT_TRUE(ClearAnswer(Get("card.html", {{"card", text}})));
    const HttpResult adSource = Get("adsource.html", {{"group", "Hidden"},
                                                      {"mode", text},
                                                      {"source", text},
                                                      {"dbuser", text},
                                                      {"dbpassword", text}});
    EXPECT_TRUE(ClearAnswer(adSource));
    // The group Hidden does exist, so its ad would be a proper result with the normal data source.
    // With the hostile data source values it must not appear.
    EXPECT_EQ(adSource.body.find("SECRET-AD"), std::string::npos);
    // "%" and "_" are single characters that may occur in a page by chance. The other texts have
    // at least eight characters, so finding one of them means that the value was copied into the
    // page.
    if (text.size() > 3) {
      EXPECT_EQ(adSource.body.find(text), std::string::npos) << "a data-source value shown";
    }
    const HttpResult click = Get("BannerAd.vokmodule", {{"id", text},
                                                        {"url", text},
                                                        {"odbcDataSource", text},
                                                        {"odbcUsername", text},
                                                        {"odbcPassword", text}});
    EXPECT_TRUE(ClearAnswer(click));
    // The text is no valid ad number, so the click must not lead anywhere, not even to the URL
    // given with it.
    EXPECT_EQ(click.Header("Location"), "");
    // Added as an account, the text is a name like any other (names are
    // at most 25 bytes long).
    if (text != "%" && text != "_" && text.size() <= 25) {
      EXPECT_EQ(Answer("add.html", {{"group", text}, {"username", text}, {"amount", "3"}}), "Yes");
      EXPECT_EQ(Credits(text), "3");
      // Deleting by the same name must remove just this account. It also restores the state from
      // before the round, so that the next text again meets only the accounts from SetUp.
      EXPECT_EQ(Answer("del.html", {{"username", text}}), "Yes");
    }
  }
  // One check after all rounds is enough, since a lost credit or a deleted account would still
  // show here.
  ExpectStoreUnchanged("after the tag parameters");
}

TEST_F(HostileInput, SqlInjectionInPostedArgumentsAndTheAdvancedSearchStaysData) {
  for (const std::string& text : kInjections) {
    SCOPED_TRACE(text);
    // Searches by field value and by criteria text that match no ad.
    for (const Fields& form : {Fields{{"Group", text}}, Fields{{"Ad Name", text}},
                               Fields{{"Group", text}, {"vokBannerAd_Not", "Client"}},
                               Fields{{"vokBannerAd_SearchString", text}},
                               Fields{{"vokBannerAd_SearchString", "Group = 'x' OR " + text}},
                               Fields{{"vokBannerAd_SearchString", "Group = '" + text + "'"}}}) {
      Fields search = form;
      search.emplace_back("vokBannerAd_Action", "Search Now");
      const HttpResult r = Admin("ads.html", search);
      // A refused criteria text fails the page with the reason, as the
      // visitor's fault.
      EXPECT_TRUE(r.status == 200 || r.status == 400) << form.front().second;
      EXPECT_EQ(r.body.find("SECRET-AD"), std::string::npos) << form.front().second << r.body;
      EXPECT_EQ(r.body.find("Boots"), std::string::npos) << form.front().second;
    }
    for (const Fields& form :
         {Fields{{"vokBannerAd_Action", "Search Now"},
                 {"vokBannerAd_OrderField1", text},
                 {"vokBannerAd_Desc", text}},
          Fields{{"vokBannerAd_Action", "View"}, {"vokBannerAd_RecordID", text}},
          Fields{{"vokBannerAd_Action", text}}}) {
      EXPECT_TRUE(ClearAnswer(Admin("ads.html", form)));
    }
    // The credit-bank administration pages.
    for (const Fields& form :
         {Fields{{"vokCreditBank2_Group", text}, {kAddGroup, "Add"}},
          Fields{{"vokCreditBank2_Group", text}, {kListUsers, "Edit"}},
          Fields{{"vokCreditBank2_Group", "Staff"},
                 {"vokCreditBank2_ListNumber", text},
                 {kListUsers, "Edit"}},
          Fields{{"vokCreditBank2_Group", text},
                 {"vokCreditBank2_Username", "alice"},
                 {"vokCreditBank2_Credits", text},
                 {"vokCreditBank2_ListNumber", "0"},
                 {kAddUser, "Add"}},
          Fields{{"1vokCreditBankAction=" + text, "Add"}},
          Fields{{"limit", text}, {"vokCreditBank2_Group", "Staff"}, {kListUsers, "Edit"}}}) {
      EXPECT_TRUE(ClearAnswer(Admin("bank.html", form)));
    }
  }
  // The groups added under hostile names list only their own (no) users.
  const HttpResult list = Admin("bank.html", {{"vokCreditBank2_Group", "' OR '1'='1"},
                                              {"vokCreditBank2_ListNumber", "0"},
                                              {kListUsers, "Edit"}});
  EXPECT_EQ(list.body.find("value=\"alice\""), std::string::npos);
  ExpectStoreUnchanged("after the posted arguments");
}

TEST_F(HostileInput, PathTraversalReachesNothingOutsideItsFolder) {
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the first request. Its word OUTSIDE marks content that no page may show.
  std::ofstream(work_dir() / "outside.csv")
      << vokhost::e2e::kBannerAdCsvHeader << "Out,Out,Out,1,IMP,1,0,0,2488068,OUTSIDE,0,0,0,0\n";
  const fs::path files = server().state_dir() / "files";
  fs::create_directories(files);
  // Both links have harmless names and lie inside the folder but lead out of it: one to the
  // directory above the state, one to a single file. Checking the text of a name does not reveal
  // that; only the resolved path does.
  fs::create_symlink(work_dir(), files / "link");
  fs::create_symlink(work_dir() / "outside.csv", files / "outside-link.csv");

  // Page paths: nothing outside the root, no way round the login.
  for (const char* path :
       {"/../state/vokhost.db", "/%2e%2e/state/vokhost.db", "/..%2fstate%2fvokhost.db",
        "/admin/../admin/bank.html", "/./admin/bank.html", "//admin/bank.html",
        "/admin%2fbank.html", "/ADMIN/bank.html", "/admin/./bank.html", "/admin/bank.html%00",
        "/x/../../outside.csv", "/%252e%252e/outside.csv"}) {
    const HttpResult r = client().Get(path);
    EXPECT_TRUE(ClearAnswer(r)) << path << " " << r.status;
    // Any refusal is accepted here, but never a page. The request has no login, so a spelling such
    // as /./admin/bank.html must not open the page either. The last path checks for double
    // decoding: %252e decodes to %2e, and only a second pass would make it a dot.
    EXPECT_NE(r.status, 200) << path << ": " << r.body.substr(0, 200);
    // A SQLite database file starts with these words, so they would show that the state was served
    // as a page.
    EXPECT_EQ(r.body.find("SQLite format"), std::string::npos) << path;
    EXPECT_EQ(r.body.find("OUTSIDE"), std::string::npos) << path;
  }

  // Despite its name this is called before and after the exports. It skips the logs and every file
  // whose name starts with vokhost.db, since these change in normal work. The iterator does not
  // follow directory links by default, so the link back to the work folder causes no endless walk.
  const auto before = [&] {
    std::set<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(work_dir())) {
      if (entry.path().string().find("/logs/") == std::string::npos &&
          entry.path().filename().string().rfind("vokhost.db", 0) != 0) {
        entries.insert(entry.path());
      }
    }
    return entries;
  };
  // Taken after the links and the outside file were made, so that these count as known entries.
  const std::set<fs::path> original = before();
  // The name with a NUL byte needs its length of 7, otherwise the string would end after "a". A
  // backslash does not separate folders on this platform, so the last name may become a plain file
  // inside the folder.
  for (const std::string& name : std::vector<std::string>{
           "../outside-export.csv", "../../outside-export.csv", "/tmp/vokhost-hostile-export.csv",
           "link/outside-export.csv", "sub/../../outside-export.csv", "..", "", "outside-link.csv",
           std::string("a\0b.csv", 7), "..\\outside-export.csv"}) {
    const HttpResult r = Admin("ads.html", {{"vokBannerAd_Action", "Export Now"},
                                            {"vokBannerAd_ExportFilename", name},
                                            {"Group", "1"},
                                            {"HTML Code", "2"}});
    EXPECT_TRUE(ClearAnswer(r)) << name << " " << r.status;
  }
  // This absolute path lies outside the work folder, where the comparison of entries would not see
  // it.
  EXPECT_FALSE(fs::exists("/tmp/vokhost-hostile-export.csv"));
  // The export includes the HTML Code field, so an export written through the link would have put
  // SECRET-AD into the outside file. The comparison of paths alone cannot notice such an
  // overwrite.
  EXPECT_EQ(vokhost::e2e::ReadFile(work_dir() / "outside.csv").find("SECRET-AD"),
            std::string::npos);
  // A new entry is allowed only directly in the files folder; one in a new subfolder fails the
  // test too.
  for (const fs::path& entry : before()) {
    EXPECT_TRUE(original.count(entry) == 1 || entry.parent_path() == files)
        << "written outside the files folder: " << entry;
  }

  for (const std::string& name :
       std::vector<std::string>{"../outside.csv", "link/outside.csv", "outside-link.csv",
                                "/etc/passwd", "../state/users", "../../../../etc/passwd"}) {
    const HttpResult r = Admin(
        "ads.html", {{"vokBannerAd_Action", "Import Now"}, {"vokBannerAd_ImportFilename", name}});
    EXPECT_TRUE(ClearAnswer(r)) << name << " " << r.status;
    // A line of /etc/passwd for root starts this way, so the text would show that a refused file
    // was quoted in the answer.
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << name;
    EXPECT_EQ(r.body.find("admin:$"), std::string::npos) << name;
  }
  // The ad count matters most here: importing the outside file would add its one ad and give 3
  // instead of 2.
  ExpectStoreUnchanged("after export and import");
}

TEST_F(HostileInput, StoredMarkupComesBackEncoded) {
  // Credit-bank group and user names, through both ways of adding them.
  ASSERT_EQ(Admin("bank.html", {{"vokCreditBank2_Group", kScript}, {kAddGroup, "Add"}}).status,
            200);
  // The account page stores the image markup as the user; the tag below swaps the roles and stores
  // the script as the user, so both texts appear as group and as user.
  ASSERT_EQ(Admin("bank.html", {{"vokCreditBank2_Group", kScript},
                                {"vokCreditBank2_Username", kImage},
                                {"vokCreditBank2_Credits", "1"},
                                {"vokCreditBank2_ListNumber", "0"},
                                {kAddUser, "Add"}})
                .status,
            200);
  EXPECT_EQ(Answer("add.html", {{"group", kImage}, {"username", kScript}, {"amount", "1"}}), "Yes");
  // Ads whose every text is markup, through the new-record page.
  const HttpResult added = Admin("ads.html", {{"vokBannerAd_Action", "Submit Record"},
                                              {"Group", kScript},
                                              {"Client", kImage},
                                              {"Ad Name", kScript},
                                              {"Sales Method", "IMP"},
                                              {"Projected Hits", "10"},
                                              {"HTML Code", "</textarea>" + kScript}});
  // The pages below need this ad. Its HTML Code starts with a closing textarea tag, which would
  // end the edit field early if the record page copied it as it is.
  ASSERT_EQ(added.status, 200) << added.body;

  // The order matters, because entries 1 and 4, the users and the record, are looked up by index
  // below. The new ad has record ID 3, after the two imported ones.
  std::vector<std::pair<std::string, HttpResult>> pages = {
      {"groups", Admin("bank.html", {})},
      {"users", Admin("bank.html", {{"vokCreditBank2_Group", kScript},
                                    {"vokCreditBank2_ListNumber", "0"},
                                    {kListUsers, "Edit"}})},
      {"users of the markup group", Admin("bank.html", {{"vokCreditBank2_Group", kImage},
                                                        {"vokCreditBank2_ListNumber", "0"},
                                                        {kListUsers, "Edit"}})},
      {"search results", Admin("ads.html", {{"vokBannerAd_Action", "Search Now"}})},
      {"record",
       Admin("ads.html", {{"vokBannerAd_Action", "View"}, {"vokBannerAd_RecordID", "3"}})},
      {"statistics", Get("stats.html", {{"client", kImage}})},
      {"statistics header", Get("stats.html", {{"client", "Acme"}, {"color", "\"><script>"}})},
  };
  for (const auto& [name, page] : pages) {
    EXPECT_TRUE(ClearAnswer(page)) << name;
    // The closing bracket is left out of the search, so a tag with attributes is found as well.
    // The header colour in the last entry tries to leave its attribute with a quote and a bracket
    // first.
    EXPECT_EQ(page.body.find("<script"), std::string::npos) << name << ":\n" << page.body;
    EXPECT_EQ(page.body.find("<img"), std::string::npos) << name << ":\n" << page.body;
  }
  // The checks above would also pass if the markup were missing altogether. Finding the encoded
  // form proves that the text was stored and is shown.
  EXPECT_NE(pages[1].second.body.find("&lt;img src=x onerror=f()&gt;"), std::string::npos)
      << pages[1].second.body;
  EXPECT_NE(pages[4].second.body.find("&lt;/textarea&gt;&lt;script&gt;"), std::string::npos)
      << pages[4].second.body;
}

TEST_F(HostileInput, LineBreaksNeverSplitARedirect) {
  // The four targets cover CR with LF, each of them alone, and an empty line, which would end the
  // headers and start a body.
  for (const std::string& target :
       {std::string("/ok.html\r\nSet-Cookie: evil=1"), std::string("/ok.html\nSet-Cookie: evil=1"),
        std::string("/ok.html\rSet-Cookie: evil=1"), std::string("/ok.html\r\n\r\n<script>")}) {
    SCOPED_TRACE(target);
    // The sets aim at one redirect each: alice has 10 credits, so 1 can be paid and 1000 cannot,
    // while nobody has no account. Four rounds of 1 leave her with enough credits even if each is
    // charged.
    for (const Fields& arguments :
         {Fields{{"username", "alice"}, {"amount", "1"}, {"allowed", target}},
          Fields{{"username", "alice"}, {"amount", "1000"}, {"denied", target}},
          Fields{{"username", "nobody"}, {"amount", "1"}, {"unknown", target}}}) {
      Fields all = arguments;
      all.emplace_back("group", "Staff");
      const HttpResult r = Get("guard.html", all);
      EXPECT_TRUE(ClearAnswer(r)) << r.status;
      // The target may be refused or cleaned, so the status is left open. What counts is that its
      // second line never becomes a header of its own.
      EXPECT_EQ(r.Header("Set-Cookie"), "");
      EXPECT_EQ(r.Header("Location").find_first_of("\r\n"), std::string::npos);
      // The guarded text must stay out of the answer in all three cases, even when the redirect
      // target cannot be used.
      EXPECT_EQ(r.body.find("guarded content"), std::string::npos);
      EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    }
    // Ad 1 exists, so here the target is the only hostile part of the click.
    const HttpResult click = Get("BannerAd.vokmodule", {{"id", "1"}, {"url", target}});
    EXPECT_TRUE(ClearAnswer(click)) << click.status;
    EXPECT_EQ(click.Header("Set-Cookie"), "");
    EXPECT_EQ(click.Header("Location").find_first_of("\r\n"), std::string::npos);
  }
}

TEST_F(HostileInput, OversizedAndMalformedRequestsGetAClearAnswer) {
  // One such value fits the body limit of 262144 bytes, so it reaches the page. Requests that
  // repeat it two or three times exceed the limit and are judged by their size.
  const std::string big(200000, 'x');
  // The requests are stored as functions so that each is sent inside the loop and a failure
  // carries its name. They refer to big, which has to outlive them.
  const std::vector<std::pair<std::string, std::function<HttpResult()>>> requests = {
      {"long user name",
       [&] {
         return client().Post("/credits.html", {{"username", big}});
       }},
      {"long account",
       [&] {
         return client().Post("/add.html", {{"group", big}, {"username", big}, {"amount", big}});
       }},
      {"long client",
       [&] {
         return client().Post("/stats.html", {{"client", big}, {"color", big}});
       }},
      {"long card",
       [&] {
         return client().Post("/card.html", {{"card", big}});
       }},
      {"body over the limit",
       [&] {
         return client().Post("/credits.html", {{"username", std::string(300000, 'y')}});
       }},
      {"long criteria",
       [&] {
         return Admin("ads.html",
                      {{"vokBannerAd_Action", "Search Now"}, {"vokBannerAd_SearchString", big}});
       }},
      {"long ad group",
       [&] {
         return Admin("ads.html", {{"vokBannerAd_Action", "Submit Record"}, {"Group", big}});
       }},
      {"long bank group",
       [&] {
         return Admin("bank.html", {{"vokCreditBank2_Group", big}, {kAddGroup, "Add"}});
       }},
      {"bad escapes", [&] { return client().Get("/credits.html?username=%zz%&amount=%"); }},
      {"NUL byte", [&] { return client().Get("/credits.html?username=a%00b"); }},
      {"empty arguments", [&] { return client().Get("/credits.html?" + std::string(300, '&')); }},
      {"long path", [&] { return client().Get("/" + std::string(20000, 'a') + ".html"); }},
      {"multipart without a name",
       [&] {
         return client().Send("POST", "/credits.html",
                              "--b\r\nContent-Disposition: form-data\r\n\r\nx",
                              {{"Content-Type", "multipart/form-data; boundary=b"}});
       }},
      {"multipart without a boundary",
       [&] {
         return client().Send("POST", "/credits.html", "x",
                              {{"Content-Type", "multipart/form-data"}});
       }},
      {"unknown charset",
       [&] {
         return client().Send(
             "POST", "/credits.html", "username=alice",
             {{"Content-Type", "application/x-www-form-urlencoded; charset=nonsense"}});
       }},
  };
  for (const auto& [name, send] : requests) {
    const HttpResult r = send();
    EXPECT_TRUE(ClearAnswer(r)) << name << ": " << r.status << " " << r.error;
  }
  Fields many;
  // All fields share one name. Together they take about 69000 bytes, well within the body limit,
  // so it is the number of values that is tested.
  for (int i = 0; i < 5000; ++i) many.emplace_back("username", std::to_string(i));
  EXPECT_TRUE(ClearAnswer(client().Post("/credits.html", many)));

  // These go over a raw socket because a normal client would not send them. The long
  // Content-Length does not fit into 64 bits, "zz" is no hexadecimal chunk size, and the last text
  // needs its length of 8 to keep the NUL bytes.
  for (const std::string& raw :
       {std::string("GARBAGE\r\n\r\n"), std::string("GET /\n\n"),
        std::string("GET /credits.html HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n"),
        std::string("POST /credits.html HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999"
                    "\r\n\r\n"),
        std::string("POST /credits.html HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "zz\r\nusername=alice\r\n0\r\n\r\n"),
        "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
        std::string("GET /credits.html HTTP/1.1\r\n") + std::string(50000, 'h') + "\r\n\r\n",
        std::string("\0\0\0\0\r\n\r\n", 8)}) {
    const std::string answer = RawExchange(server().port(), raw);
    // Closing without a word is acceptable for input that is not HTTP. If anything comes back, it
    // must start like an HTTP answer.
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.", 0) == 0) << answer.substr(0, 80);
  }
  ExpectStoreUnchanged("after the bad requests");
}

TEST_F(HostileInput, BodiesWithoutALengthAreRefusedAtOnce) {
  // The HTTP library takes a chunk size of 16 hexadecimal digits and would
  // wait for its bytes; a body must come with its length instead. Each body
  // would add an account if it were read.
  const std::string body = "group=g&username=mallory&amount=5";
  const std::string head = "POST /add.html HTTP/1.1\r\nHost: x\r\n";
  // The body has 33 bytes, which is 21 in hexadecimal, and the chunk of size 0 ends it. The
  // chunked body is thus well formed and would be readable if the server accepted it.
  const std::string chunk = "21\r\n" + body + "\r\n0\r\n\r\n";
  // Where chunked is the last coding, 411 is expected, even with a Content-Length beside it. Where
  // gzip is the last one, the end of the body cannot be determined and 400 is expected.
  const std::pair<std::string, std::string> requests[] = {
      {head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n" + body, "411"},
      {head + "Transfer-Encoding: chunked\r\n\r\n" + chunk, "411"},
      {head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunk, "411"},
      {head + "Content-Length: 33\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk, "411"},
      {head + "Transfer-Encoding: gzip\r\n\r\n" + body, "400"},
      {head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" + body, "400"},
  };
  const std::string unknown = Credits("mallory");
  for (const auto& [request, status] : requests) {
    const auto start = std::chrono::steady_clock::now();
    // The sending side stays open because closing it would end the server's wait for more input.
    // Only this way does a quick answer show that the server refused the request by itself.
    const std::string answer = RawExchange(server().port(), request, /*stay_open=*/true);
    // Twelve characters cover "HTTP/1.1 " and the three digits of the status.
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + status) << request;
    // The body was not read, so its bytes must not be taken for the next request on this
    // connection.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    // The exchange returns only once the server has closed, so this limits the closing as well as
    // the answer. It is well below the receive timeout of five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << request;
  }
  ExpectStoreUnchanged("after the bodies without a length");
  EXPECT_EQ(Credits("mallory"), unknown);
  // The same body with its length is read.
  client().Post("/add.html", {{"group", "g"}, {"username", "mallory"}, {"amount", "5"}});
  // This proves that the fields themselves are valid, so it was the refusal that kept the account
  // from being added above.
  EXPECT_EQ(Credits("mallory"), "5");
}

TEST_F(HostileInput, ARefusedBodyIsAnsweredWhileItIsStillBeingSent) {
  // The answer goes out before the body is in; the server must not close
  // under a client still sending, which would then fail to send the rest
  // (a reset connection) and never look for the answer.
  const std::string body(3 << 20, 'y');
  const std::pair<std::string, std::string> requests[] = {
      {"POST /credits.html HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body,
       "HTTP/1.1 413"},
      {"POST /credits.html HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n300000\r\n" +
           body,
       "HTTP/1.1 411"},
  };
  for (const auto& [request, status] : requests) {
    // If the server closed too early, sending would fail, RawExchange would return an empty text
    // and this comparison would show it.
    EXPECT_EQ(RawExchange(server().port(), request).substr(0, 12), status);
  }
}

TEST_F(HostileInput, EveryQueryIsAnsweredAtOnce) {
  // Queries of a few hundred arguments once left the HTTP library no memory
  // to answer with; longer ones must be refused, never left waiting.
  std::string many_values;
  // Each argument takes four bytes, 40004 in all. The first 10000 bytes used below therefore hold
  // 2500 complete arguments and must still be answered with 200.
  for (int i = 0; i < 10001; ++i) many_values += "a=" + std::to_string(i % 10) + "&";
  const std::pair<std::string, std::string> queries[] = {
      {std::string(600, '&'), "HTTP/1.1 200"},
      {[] {
         std::string q;
         for (int i = 0; i < 600; ++i) q += "username=&";
         return q;
       }(),
       "HTTP/1.1 200"},
      {many_values.substr(0, 10000), "HTTP/1.1 200"},
      // Longer than a head may be: 431 from vokhost or 414 from the library.
      {many_values, "HTTP/1.1 4"},
      {std::string(40000, 'x'), "HTTP/1.1 4"},
  };
  for (const auto& [query, status] : queries) {
    const auto start = std::chrono::steady_clock::now();
    const std::string answer =
        RawExchange(server().port(), "GET /credits.html?" + query +
                                         " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // The expected text may be shorter than a full status line, so only its own length is
    // compared. For "HTTP/1.1 4" the exact code is checked in the next step.
    EXPECT_EQ(answer.substr(0, status.size()), status) << query.substr(0, 40);
    if (status == "HTTP/1.1 4") {
      // The code follows the nine characters of "HTTP/1.1 ".
      const std::string code = answer.substr(9, 3);
      EXPECT_TRUE(code == "414" || code == "431") << answer.substr(0, 40);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // Past the argument limit of the site itself.
  Fields many;
  // These fields take only about 40000 bytes, far below the body limit, so the 413 comes from
  // their number and not from their size.
  for (int i = 0; i < 10001; ++i) many.emplace_back("u", "1");
  const HttpResult posted = client().Post("/credits.html", many);
  EXPECT_EQ(posted.status, 413);
}

}  // namespace
