// End-to-end tests of the credit-bank tag through a running vokhost: every
// mode, a whole administration session, exact balances under concurrent
// spends and increments, and a guarded page that is never served when the
// credits cannot be spent.
#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/csv.h"
#include "e2e/vokhost_fixture.h"

namespace {

using vokhost::e2e::Fields;
using vokhost::e2e::HttpClient;
using vokhost::e2e::HttpResult;

// Button names of the administration pages.
const std::string kAddGroup = "1vokCreditBankAction=JT46RL";
// The equals sign is part of the field name, so each of these strings is used whole as the key of
// a form field, with a separate value such as "Edit".
const std::string kListUsers = "1vokCreditBankAction=VR7PSC";
// Groups and users are both deleted in two presses: the first button only brings up the question,
// the second does the deletion.
const std::string kConfirmGroupDeletion = "1vokCreditBankAction=IY0QBN";
const std::string kDeleteGroup = "1vokCreditBankAction=JTFFIC";
const std::string kAddUser = "1vokCreditBankAction=NOYI4H";
const std::string kSetCredits = "1vokCreditBankAction=IPSAJ7";
const std::string kAddCredits = "1vokCreditBankAction=VQLDMX";
const std::string kTakeCredits = "1vokCreditBankAction=VQLBUS";
const std::string kConfirmUserDeletion = "1vokCreditBankAction=IYKE9V";
const std::string kDeleteUser = "1vokCreditBankAction=NP9QV8";

std::string Tag(const std::string& attributes) { return "<vokCreditBank " + attributes + ">"; }

// A site whose pages run each mode with the request's arguments.
std::map<std::string, std::string> BankSite() {
  // The placeholders are filled from the request's arguments, so one page can serve many accounts
  // and amounts.
  const std::string user = "username=\"{{form:username}}\"";
  const std::string group = "group=\"{{form:group}}\"";
  const std::string amount = "amount=\"{{form:amount}}\"";
  // The guard pages carry text after the tag that must not reach the client, which is how a leak
  // would show. The page refused-guard.html puts the request's tail argument into its allowed
  // address, and broken-guard.html fixes everything but the data source. A displayLimit of 2
  // splits the five accounts of the administration test over three list pages.
  return {
      {"add.html", Tag("mode=\"addUser\" " + group + " " + user + " " + amount)},
      {"inc.html", Tag("mode=\"increment\" " + user + " " + amount)},
      {"dec.html", Tag("mode=\"decrement\" " + group + " " + user + " " + amount)},
      {"credits.html", Tag("mode=\"queryCredits\" " + user)},
      {"user.html", Tag("mode=\"queryUser\" " + user)},
      {"del.html", Tag("mode=\"deleteUser\" " + user)},
      {"guard.html", Tag("mode=\"decrementAndRedirect\" " + group + " " + user + " " + amount +
                         " allowedURL=\"/ok.html\" deniedURL=\"/denied.html\" "
                         "unknownAccountURL=\"/unknown.html\"") +
                         "guarded content"},
      {"refused-guard.html",
       Tag("mode=\"decrementAndRedirect\" " + group + " " + user + " " + amount +
           " allowedURL=\"/ok.html{{form:tail}}\" deniedURL=\"/denied.html\" "
           "unknownAccountURL=\"/unknown.html\"")},
      {"broken-guard.html",
       Tag("mode=\"decrementAndRedirect\" group=\"members\" username=\"alice\" amount=\"1\" "
           "allowedURL=\"/ok.html\" deniedURL=\"/denied.html\" unknownAccountURL=\"/unknown.html\" "
           "odbcDataSource=\"{{form:source}}\" odbcUsername=\"u\" odbcPassword=\"p\"") +
           "guarded content"},
      {"inc-credits.html", Tag("mode=\"increment\" " + user + " " + amount) + " " +
                               Tag("mode=\"queryCredits\" " + user)},
      {"admin/bank.html", Tag("mode=\"admin\" displayLimit=\"2\"")},
  };
}

// The Credits entries of the change journal, as `vokhost journal` prints
// them in CSV: record -> (old value, new value, path, address) in order.
using Change = std::vector<std::string>;
// Entries are grouped by record, while those of one record keep the order in which the journal
// printed them. Records are keyed by the journal's text, not by user name.
std::map<std::string, std::vector<Change>> CreditChanges(const std::string& state) {
  // Starts at a failing value, so the check below passes only if the run really reported 0.
  int status = -1;
  const std::string csv =
      vokhost::e2e::RunVokhost({"journal", "--state", state, "--database", "__VOKDB__Credit_Bank__",
                                "--field", "Credits", "--format", "csv"},
                               &status);
  EXPECT_EQ(status, 0);
  std::vector<std::vector<std::string>> rows;
  vokhost::db::CsvError error;
  EXPECT_TRUE(vokhost::db::ParseCsv(csv, &rows, &error)) << error.message;
  std::map<std::string, std::vector<Change>> changes;
  // Row 0 is the header.
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& r = rows[i];  // Sequence, Time, Database, Record, Field, ...
    // Columns 5, 6, 7 and 9 become elements 0 to 3 of a Change; column 8 is passed over. A data
    // row must have at least ten columns.
    changes[r[3]].push_back({r[5], r[6], r[7], r[9]});
  }
  return changes;
}

// True iff the balance went from `from` to `to` one step of one at a time.
::testing::AssertionResult ChainsByOnes(const std::vector<Change>& changes, int from, int to) {
  // From 150 to 0 the step is -1, so the first change must read 150 -> 149, and 150 changes bring
  // expected to 0. With from equal to to, only an empty list passes.
  int expected = from;
  for (const Change& change : changes) {
    int step = to > from ? 1 : -1;
    if (change[0] != std::to_string(expected) || change[1] != std::to_string(expected + step)) {
      return ::testing::AssertionFailure()
             << "at " << expected << ": " << change[0] << " -> " << change[1];
    }
    expected += step;
  }
  if (expected != to) return ::testing::AssertionFailure() << "ends at " << expected;
  return ::testing::AssertionSuccess();
}

// user name to balance, as the administration page's user list shows them.
std::vector<std::pair<std::string, int>> ListedUsers(const std::string& page) {
  // A vector of pairs rather than a map keeps the order of the page and any duplicate, so
  // comparisons cover both.
  std::vector<std::pair<std::string, int>> users;
  // Ties the balance to the user name by matching the name's form field and the right-aligned cell
  // that follows it. A row with other markup would be missing from the result and show up as a
  // difference in the expected list.
  const std::regex row(
      "name=\"vokCreditBank2_Username\" value=\"([^\"]*)\">[^\\r]*\\r\\n</td>\\r\\n<td "
      "bgcolor=\"#[a-f]+\" align=\"right\">(-?\\d+)");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator();
       ++it) {
    users.emplace_back((*it)[1].str(), std::stoi((*it)[2].str()));
  }
  return users;
}

class CreditBankEndToEnd : public vokhost::e2e::VokhostTest {
 protected:
  void Start(std::string config = "") {
    vokhost::e2e::ServerOptions options;
    options.site = MakeSite(BankSite());
    options.users = {{"admin", "secret"}};
    options.config = std::move(config);
    ASSERT_TRUE(StartServer(options));
  }
  HttpResult Get(const std::string& page, const Fields& arguments) {
    return client().Get(HttpClient::WithQuery("/" + page, arguments));
  }
  // Returns the body even when the status is wrong, so the caller's comparison fails as well and
  // shows what came back. Most pages consist of a tag alone, which is why the whole body can be
  // compared with a word such as "Yes".
  std::string Answer(const std::string& page, const Fields& arguments) {
    const HttpResult result = Get(page, arguments);
    EXPECT_EQ(result.status, 200) << page << ": " << result.body;
    return result.body;
  }
  // An account that does not exist also answers "0", so a test that must tell the two apart asks
  // user.html.
  std::string Credits(const std::string& username) {
    return Answer("credits.html", {{"username", username}});
  }
  // The page answers 401 until SetLogin has been called on the shared client.
  HttpResult Admin(const Fields& fields) { return client().Post("/admin/bank.html", fields); }
  // The list number counts pages from zero: with two users a page, "1" shows the third and fourth.
  HttpResult UserPage(const std::string& listNumber) {
    return Admin({{"vokCreditBank2_Group", "Staff"},
                  {"vokCreditBank2_ListNumber", listNumber},
                  {kListUsers, "Edit"}});
  }
  // The typed text goes into the credits field for every button, so the deletion buttons are
  // simply given "0".
  HttpResult PressOnUser(const std::string& button, const std::string& username,
                         const std::string& typed) {
    return Admin({{"vokCreditBank2_ListNumber", "0"},
                  {"vokCreditBank2_Group", "Staff"},
                  {"vokCreditBank2_Username", username},
                  {"vokCreditBank2_Credits", typed},
                  {button, "="}});
  }
};

TEST_F(CreditBankEndToEnd, EveryModeAnswersThroughThePage) {
  Start();
  EXPECT_EQ(Answer("add.html", {{"group", "members"}, {"username", "alice"}, {"amount", "10"}}),
            "Yes");
  EXPECT_EQ(Answer("user.html", {{"username", "alice"}}), "Yes");
  EXPECT_EQ(Answer("user.html", {{"username", "bob"}}), "No");
  EXPECT_EQ(Answer("inc.html", {{"username", "alice"}, {"amount", "5"}}), "Yes");
  EXPECT_EQ(Answer("inc.html", {{"username", "bob"}, {"amount", "5"}}), "No");
  EXPECT_EQ(Credits("alice"), "15");
  // Asks for one credit more than the 15 held, the smallest amount that must be turned down.
  EXPECT_EQ(Answer("dec.html", {{"group", "members"}, {"username", "alice"}, {"amount", "16"}}),
            "No");
  // An existing user under the wrong group counts as an unknown account, not as one short of
  // credits.
  EXPECT_EQ(Answer("dec.html", {{"group", "guests"}, {"username", "alice"}, {"amount", "1"}}),
            "Unknown Account");
  EXPECT_EQ(Answer("dec.html", {{"group", "members"}, {"username", "alice"}, {"amount", "5"}}),
            "Yes");
  EXPECT_EQ(Credits("alice"), "10");

  // The cases run in order against a balance of 10. The first spends 4 and leaves 6, so the 7 of
  // the second is denied although it would have fitted before. The third names no existing user.
  const std::vector<std::pair<Fields, std::string>> guards = {
      {{{"group", "members"}, {"username", "alice"}, {"amount", "4"}}, "/ok.html"},
      {{{"group", "members"}, {"username", "alice"}, {"amount", "7"}}, "/denied.html"},
      {{{"group", "members"}, {"username", "nobody"}, {"amount", "1"}}, "/unknown.html"}};
  for (const auto& [arguments, location] : guards) {
    const HttpResult result = Get("guard.html", arguments);
    EXPECT_EQ(result.status, 302);
    EXPECT_EQ(result.Header("Location"), location);
    // The text after the tag must be absent from the allowed case too, since that answer is also a
    // redirect.
    EXPECT_EQ(result.body.find("guarded content"), std::string::npos);
  }
  EXPECT_EQ(Credits("alice"), "6");

  // User names are unique across groups: asking for a different group does not make a second alice
  // possible.
  const HttpResult duplicate =
      Get("add.html", {{"group", "guests"}, {"username", "alice"}, {"amount", "1"}});
  EXPECT_EQ(duplicate.status, 500);
  EXPECT_NE(duplicate.body.find("The given username is already in use."), std::string::npos);

  EXPECT_EQ(Answer("del.html", {{"username", "alice"}}), "Yes");
  EXPECT_EQ(Answer("del.html", {{"username", "alice"}}), "No");
  EXPECT_EQ(Credits("alice"), "0");
}

TEST_F(CreditBankEndToEnd, AnAdministrationSession) {
  Start();
  EXPECT_EQ(client().Get("/admin/bank.html").status, 401);
  client().SetLogin("admin", "secret");
  HttpResult page = client().Get("/admin/bank.html");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("Group Name"), std::string::npos);
  // Without a group there is nothing to edit yet, so the button must be missing.
  EXPECT_EQ(page.body.find("value=\"Edit\""), std::string::npos);

  page = Admin({{"vokCreditBank2_Group", "Staff"}, {kAddGroup, "Add"}});
  EXPECT_NE(page.body.find("value=\"Staff\">Staff</td>"), std::string::npos) << page.body;
  const std::vector<std::pair<std::string, int>> accounts = {
      {"u1", 10}, {"u2", 20}, {"u3", 30}, {"u4", 40}, {"u5", 50}};
  for (const auto& [name, credits] : accounts) {
    page = Admin({{"vokCreditBank2_Username", name},
                  {"vokCreditBank2_Credits", std::to_string(credits)},
                  {kAddUser, "Add"},
                  {"vokCreditBank2_Group", "Staff"},
                  {"vokCreditBank2_ListNumber", "0"}});
    ASSERT_EQ(page.status, 200) << page.body;
  }
  // After these four presses u1 is set from 10 to 7, u2 has 20 + 5 = 25, u3 keeps its 30 because
  // taking 100 would go below zero, and u4 has 40 - 15 = 25.
  PressOnUser(kSetCredits, "u1", "7");
  PressOnUser(kAddCredits, "u2", "5");
  PressOnUser(kTakeCredits, "u3", "100");
  PressOnUser(kTakeCredits, "u4", "15");

  // Five users at two a page fill pages 0, 1 and 2. The backward arrows must be missing on the
  // first page and the forward arrows on the last, while the middle page has both.
  page = UserPage("0");
  EXPECT_EQ(ListedUsers(page.body),
            (std::vector<std::pair<std::string, int>>{{"u1", 7}, {"u2", 25}}));
  EXPECT_EQ(page.body.find("&lt;&lt;"), std::string::npos);
  EXPECT_NE(page.body.find("&gt;&gt;"), std::string::npos);
  page = UserPage("1");
  EXPECT_EQ(ListedUsers(page.body),
            (std::vector<std::pair<std::string, int>>{{"u3", 30}, {"u4", 25}}));
  EXPECT_NE(page.body.find("&lt;&lt;"), std::string::npos);
  EXPECT_NE(page.body.find("&gt;&gt;"), std::string::npos);
  page = UserPage("2");
  EXPECT_EQ(ListedUsers(page.body), (std::vector<std::pair<std::string, int>>{{"u5", 50}}));
  EXPECT_EQ(page.body.find("&gt;&gt;"), std::string::npos);
  // The tag on an ordinary page must read the balance that the administration page wrote.
  EXPECT_EQ(Credits("u2"), "25");

  page = PressOnUser(kConfirmUserDeletion, "u5", "0");
  EXPECT_NE(page.body.find("Are you sure you want to delete u5?"), std::string::npos);
  // The question alone must leave the user in place.
  EXPECT_EQ(Answer("user.html", {{"username", "u5"}}), "Yes");
  page = PressOnUser(kDeleteUser, "u5", "0");
  EXPECT_EQ(Answer("user.html", {{"username", "u5"}}), "No");
  // u5 was the only user on the last page, so that page is now empty.
  EXPECT_TRUE(ListedUsers(UserPage("2").body).empty());

  page = Admin({{"vokCreditBank2_Group", "Staff"}, {kConfirmGroupDeletion, "Delete"}});
  EXPECT_NE(page.body.find("delete the \"Staff\" group"), std::string::npos);
  page = Admin({{"vokCreditBank2_Group", "Staff"}, {kDeleteGroup, "Yes"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("value=\"Staff\""), std::string::npos);
  // u1 was not deleted by name; it has to disappear along with its group.
  EXPECT_EQ(Answer("user.html", {{"username", "u1"}}), "No");
}

TEST_F(CreditBankEndToEnd, ConcurrentSpendsAndIncrementsAreCountedExactly) {
  Start();
  // With 150 credits and 200 requests for one credit each, exactly 150 must be allowed and 50
  // denied.
  ASSERT_EQ(Answer("add.html", {{"group", "members"}, {"username", "alice"}, {"amount", "150"}}),
            "Yes");
  ASSERT_EQ(Answer("add.html", {{"group", "members"}, {"username", "bob"}, {"amount", "0"}}),
            "Yes");
  constexpr int kClients = 32;
  constexpr int kRequests = 200;
  std::atomic<int> next{0}, allowed{0}, denied{0}, other{0};
  // Hands out kRequests tickets through next, so the total is exact whatever the thread timing.
  // The count callback runs on several threads at once and may therefore change only atomics.
  auto run = [&](const std::string& path, auto count) {
    next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
      threads.emplace_back([&] {
        HttpClient http(server().base_url());
        while (next.fetch_add(1) < kRequests) count(http.Get(path));
      });
    }
    for (std::thread& thread : threads) thread.join();
  };
  run("/guard.html?group=members&username=alice&amount=1", [&](const HttpResult& result) {
    // An answer that is not a redirect gives an empty location and falls into other, so an error
    // cannot pass for a denial.
    const std::string location = result.status == 302 ? result.Header("Location") : "";
    if (location == "/ok.html") {
      ++allowed;
    } else if (location == "/denied.html") {
      ++denied;
    } else {
      ++other;
    }
  });
  EXPECT_EQ(allowed.load(), 150);
  EXPECT_EQ(denied.load(), 50);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(Credits("alice"), "0");

  std::atomic<int> yes{0};
  run("/inc.html?username=bob&amount=1", [&](const HttpResult& result) {
    if (result.status == 200 && result.body == "Yes") ++yes;
  });
  EXPECT_EQ(yes.load(), kRequests);
  EXPECT_EQ(Credits("bob"), "200");

  // The journal holds each change once, in order: the account's creation,
  // then 150 spends and 200 increments chaining one to the next.
  std::map<std::string, std::vector<Change>> changes = CreditChanges(server().state_dir());
  // One record for each account; the 50 denied requests must not add any.
  ASSERT_EQ(changes.size(), 2u);
  // The map is sorted by record, and alice, added first, is expected to sort before bob. The check
  // of her first entry below would fail if they were swapped.
  std::vector<Change> alice = changes.begin()->second, bob = changes.rbegin()->second;
  // The creation plus 150 spends; bob has the creation plus 200 increments.
  ASSERT_EQ(alice.size(), 151u);
  EXPECT_EQ(alice[0], (Change{"", "150", "/add.html", "127.0.0.1"}));
  // The creation has an empty old value, which the chain check could not match with a number.
  alice.erase(alice.begin());
  EXPECT_TRUE(ChainsByOnes(alice, 150, 0));
  for (const Change& change : alice) EXPECT_EQ(change[2], "/guard.html");
  ASSERT_EQ(bob.size(), 201u);
  bob.erase(bob.begin());
  EXPECT_TRUE(ChainsByOnes(bob, 0, 200));

  // alice's balance history on the host's page: newest first, 100 a page.
  client().SetLogin("admin", "secret");
  HttpResult history = client().Get("/_vokhost/journal?user=alice");
  ASSERT_EQ(history.status, 200) << history.body;
  EXPECT_NE(history.body.find("Balance history of alice"), std::string::npos);
  // The old balance is either digits or the marked word none, which stands in the row for the
  // account's creation.
  const std::regex row(
      "<tr><td>\\d{4}-\\d\\d-\\d\\dT[^<]*</td><td>members</td><td>(\\d+|<em>none</em>)</"
      "td><td>(\\d+)</td>");
  auto rows = [&](const std::string& page) {
    std::vector<std::pair<std::string, std::string>> found;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row);
         it != std::sregex_iterator(); ++it) {
      found.emplace_back((*it)[1].str(), (*it)[2].str());
    }
    return found;
  };
  auto first = rows(history.body);
  // The 151 entries are split into 100 and 51. The newest is the last spend, 1 to 0, so it must
  // come first.
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first.front(), std::make_pair(std::string("1"), std::string("0")));
  EXPECT_NE(history.body.find("rel=\"next\" href=\"/_vokhost/journal?user=alice&amp;page=2\""),
            std::string::npos);
  auto second = rows(client().Get("/_vokhost/journal?user=alice&page=2").body);
  ASSERT_EQ(second.size(), 51u);
  // The oldest entry closes the last page: the creation, from none to 150.
  EXPECT_EQ(second.back(), std::make_pair(std::string("<em>none</em>"), std::string("150")));
}

// A page's later tag sees the change of an earlier one, and the page shows
// both answers once the later tag's flush is done.
TEST_F(CreditBankEndToEnd, ALaterTagSeesTheChangeOfAnEarlierOne) {
  Start();
  ASSERT_EQ(Answer("add.html", {{"group", "members"}, {"username", "carol"}, {"amount", "5"}}),
            "Yes");
  // Starting from 5, each request adds 2, so the second tag must report 7 and then 9. The space
  // comes from the page, between its two tags.
  for (const char* expected : {"Yes 7", "Yes 9"}) {
    EXPECT_EQ(Answer("inc-credits.html", {{"username", "carol"}, {"amount", "2"}}), expected);
  }
}

// A tag that fails keeps none of its changes: the spend before a redirect
// the host refuses, the group record made for a user that then cannot be
// added.
TEST_F(CreditBankEndToEnd, AFailedTagLeavesTheStoreAsItWas) {
  Start();
  ASSERT_EQ(Answer("add.html", {{"group", "members"}, {"username", "alice"}, {"amount", "5"}}),
            "Yes");
  // The amount of 2 fits the balance of 5, so the tag spends it and picks the allowed address, the
  // only one that carries the tail. The line break in the tail would start a new header, and the
  // host refuses the redirect with 500.
  const HttpResult refused = Get(
      "refused-guard.html",
      {{"group", "members"}, {"username", "alice"}, {"amount", "2"}, {"tail", "\r\nX-Evil: 1"}});
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.Header("X-Evil"), "");
  // The 2 credits spent before the refusal must be back.
  EXPECT_EQ(Credits("alice"), "5");

  const HttpResult duplicate =
      Get("add.html", {{"group", "guests"}, {"username", "alice"}, {"amount", "1"}});
  EXPECT_EQ(duplicate.status, 500);
  client().SetLogin("admin", "secret");
  const HttpResult groups = client().Get("/admin/bank.html");
  ASSERT_EQ(groups.status, 200) << groups.body;
  // Finding members first proves that the page does list the groups, which gives the absence of
  // guests its meaning.
  EXPECT_NE(groups.body.find("value=\"members\">members</td>"), std::string::npos);
  EXPECT_EQ(groups.body.find("guests"), std::string::npos) << groups.body;

  // Nor does the journal hold any of them: alice's balance was set once.
  const std::map<std::string, std::vector<Change>> changes = CreditChanges(server().state_dir());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes.begin()->second, (std::vector<Change>{{"", "5", "/add.html", "127.0.0.1"}}));
  // Runs without a field filter, so entries for group records are included; CreditChanges would
  // show only the Credits field.
  const std::string journal =
      vokhost::e2e::RunVokhost({"journal", "--state", server().state_dir().string(), "--database",
                                "__VOKDB__Credit_Bank__"});
  EXPECT_NE(journal.find("\"members\""), std::string::npos) << journal;
  EXPECT_EQ(journal.find("guests"), std::string::npos) << journal;
}

TEST_F(CreditBankEndToEnd, TheGuardedPageIsNeverServedWithoutItsDatabase) {
  Start("[data_sources.broken]\nkind = \"sqlite\"\ntarget = \"/nonexistent/folder/bank.db\"\n");
  // The account goes into the host's own store with enough credits, so a guard that fell back to
  // that store when its source failed would show up as a spend.
  ASSERT_EQ(Answer("add.html", {{"group", "members"}, {"username", "alice"}, {"amount", "5"}}),
            "Yes");
  // Covers two kinds of failure: a source that is configured but whose folder does not exist, and
  // a name with no configuration at all. Both must end in the same error, with neither a redirect
  // nor the guarded text.
  for (const char* source : {"broken", "unconfigured"}) {
    const HttpResult result = Get("broken-guard.html", {{"source", source}});
    EXPECT_EQ(result.status, 500) << source;
    EXPECT_EQ(result.Header("Location"), "") << source;
    EXPECT_EQ(result.body.find("guarded content"), std::string::npos) << source;
    EXPECT_NE(result.body.find("The database system could not be initialized."), std::string::npos)
        << source << ": " << result.body;
  }
  EXPECT_EQ(Credits("alice"), "5");
}

}  // namespace
