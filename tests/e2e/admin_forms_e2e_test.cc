// End-to-end tests of what an administrator reads when a form on the demo
// site's administration pages fails: a status that says whose fault it is,
// the module's reports as it wrote them with the server's notes beside the
// advice meant for visitors, and a way back to the filled form; and the
// refusals around it (a guarded page opened again, a missing page, a login
// held back) in plain words; an import whose file lacks whole columns says
// which in the log.
#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e/vokhost_fixture.h"

namespace vokhost::e2e {
namespace {

constexpr char kBack[] = "onclick=\"history.back()\">Back to the form</button>";

class AdminFormsE2eTest : public VokhostTest {
 protected:
  void SetUp() override {
    VokhostTest::SetUp();
    ServerOptions options;
    options.users = {{"admin", "administrator"}};
    options.config = "[protection]\nguarded = [\"/credit/members/welcome.html\"]\n";
    ASSERT_TRUE(StartServer(options));
    client().SetLogin("admin", "administrator");
  }

  static bool Has(const HttpResult& r, const std::string& text) {
    return r.body.find(text) != std::string::npos;
  }

  // The name of the first submit button captioned `caption` on `page`.
  static std::string ButtonName(const std::string& page, const std::string& caption) {
    size_t at = page.find("value=\"" + caption + "\"");
    if (at == std::string::npos) return "";
    size_t name = page.rfind("name=\"", at) + 6;
    return page.substr(name, page.find('"', name) - name);
  }
};

TEST_F(AdminFormsE2eTest, AFailedFormAnswersAClientErrorWithTheReportsAndTheWayBack) {
  struct Case {
    const char* what;
    const char* page;
    Fields form;
    long status;
    const char* report;  // the module's or the server's report, as sent
  };
  const Case cases[] = {
      {"a month of 13",
       "/admin/ads.html",
       {{"vokBannerAd_Action", "Submit Record"},
        {"Group", "Sports"},
        {"Ad Name", "Typed"},
        {"vokBannerAd_StartMonth", "13"},
        {"vokBannerAd_StartDay", "1"},
        {"vokBannerAd_StartYear", "2024"}},
       400,
       "<h2>The specified numeric month was invalid.</h2>\n<p>Please specify a valid numeric "
       "month.</p>"},
      {"criteria that do not parse",
       "/admin/ads.html",
       {{"vokBannerAd_Action", "Search Now"}, {"vokBannerAd_SearchString", "Group == ("}},
       400,
       "<h2>The search criteria could not be used.</h2>"},
      {"no file name",
       "/admin/ads.html",
       {{"vokBannerAd_Action", "Import Now"}},
       400,
       "<p>Make sure that the post argument carrying the filename is being posted.</p>"},
  };
  ASSERT_EQ(client().Get("/admin/ads.html").status, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResult r = client().Post(c.page, c.form);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_TRUE(Has(r, c.report)) << r.body;
    EXPECT_TRUE(Has(r, kBack)) << r.body;
  }

  // A login name taken in a credit-bank group.
  const std::string group = ButtonName(client().Get("/admin/credits.html").body, "Add");
  const std::string edit = ButtonName(
      client()
          .Post("/admin/credits.html", {{"vokCreditBank2_Group", "members"}, {group, "Add"}})
          .body,
      "Edit");
  const std::string add = ButtonName(
      client()
          .Post("/admin/credits.html", {{"vokCreditBank2_Group", "members"}, {edit, "Edit"}})
          .body,
      "Add");
  const Fields add_user = {{"vokCreditBank2_Group", "members"},
                           {"vokCreditBank2_ListNumber", "0"},
                           {"vokCreditBank2_Username", "bob"},
                           {"vokCreditBank2_Credits", "3"},
                           {add, "Add"}};
  EXPECT_EQ(client().Post("/admin/credits.html", add_user).status, 200);
  HttpResult taken = client().Post("/admin/credits.html", add_user);
  EXPECT_EQ(taken.status, 409) << taken.body;
  EXPECT_TRUE(Has(taken, "A record with the same value exists already.")) << taken.body;
  EXPECT_TRUE(Has(taken, kBack)) << taken.body;
}

TEST_F(AdminFormsE2eTest, AnImportLackingWholeColumnsSaysWhichInTheLog) {
  ASSERT_EQ(client().Get("/admin/ads.html").status, 200);
  {
    std::ofstream csv(server().state_dir() / "files" / "short.csv", std::ios::binary);
    csv << "Group,Ad Name,Active\nSports,Kites,1\n";
  }
  HttpResult r = client().Post("/admin/ads.html", {{"vokBannerAd_Action", "Import Now"},
                                                   {"vokBannerAd_ImportFilename", "short.csv"}});
  EXPECT_EQ(r.status, 200) << r.body;
  std::string log = ReadFile(server().state_dir() / "logs" / "vokhost.log");
  EXPECT_NE(log.find("short.csv into __VOKDB__Banner_Ads__: the file has no column for "
                     "Client, Sales Method, "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("HTML Code"), std::string::npos) << log;
}

TEST_F(AdminFormsE2eTest, ModuleAdviceForVisitorsKeepsItsWordsWithTheServersNoteBeside) {
  HttpResult r = client().Post("/admin/ads.html", {{"vokBannerAd_Action", "Import Now"}});
  const std::string advice =
      "<p>Make sure that the post argument carrying the filename is being posted.</p></div>\n"
      "<div class=\"vh-note\"><p>The server's note: the request carried no file name.";
  EXPECT_TRUE(Has(r, advice)) << r.body;
  // The server's own sentence for a module's malformed call is plain.
  EXPECT_FALSE(Has(r, "a value it could not use"));
}

TEST_F(AdminFormsE2eTest, RefusalsSayItOnceAndLeadBack) {
  HttpResult missing = client().Get("/no-such-page.html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(Has(missing, "<h2>Not found</h2>")) << missing.body;
  EXPECT_TRUE(Has(missing, "There is no such page on this site.")) << missing.body;

  HttpResult again = client().Get("/credit/members/welcome.html");
  EXPECT_EQ(again.status, 403);
  EXPECT_TRUE(Has(again, "<a href=\"/credit/members/\">Back to /credit/members/</a>"))
      << again.body;

  HttpClient guesser(server().base_url());
  guesser.SetSourceAddress("127.0.0.31");
  HttpResult held;
  for (int i = 0; i < 8 && held.status != 429; ++i) {
    guesser.SetLogin("admin", "not-the-password");
    held = guesser.Get("/admin/");
  }
  ASSERT_EQ(held.status, 429);
  const int wait = std::atoi(held.Header("Retry-After").c_str());
  const std::string words = "Wait " + std::to_string(wait) + (wait == 1 ? " second " : " seconds ");
  EXPECT_TRUE(Has(held, words + "before the next try.")) << held.body;
}

}  // namespace
}  // namespace vokhost::e2e
