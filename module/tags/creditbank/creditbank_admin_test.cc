// Tests of the credit-bank administration pages against the real database
// engine: the posted action codes, the group and user lists with their
// paging, every action, the login rule and the encoding of stored names.
#include "tags/creditbank/creditbank_admin.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tags/creditbank/creditbank_test_support.h"

namespace creditbank_test {
namespace {

using Arguments = std::vector<std::pair<std::string, std::string>>;

// Takes the name from the function the pages' buttons are specified by, so a test posts under that
// name without repeating the digits. The length is passed explicitly rather than relying on a
// terminator.
std::string Action(std::uint32_t code) {
  const VOKString name = CreditBankActionName(code);
  return std::string(name.Text(), name.Length());
}

// Counts occurrences by restarting one character after each hit, so overlapping hits count too:
// "aa" is found twice in "aaa". An empty part would match at each position, giving the text's
// length plus one.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Drives the tag in its admin mode as a browser would: a test posts arguments, then looks at the
// page and the result code in the Outcome and at the stored records. Records stay in the database
// between posts of one test, so a test can build up state through the pages themselves. The
// arguments do not stay, as each post replaces them.
class AdminTest : public CreditBankFixture {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running against an engine that did not open.
    ASSERT_TRUE(engine_.ok()) << engine_.error();
    // The pages need a non-empty REMOTE_USER, so the tests are logged in by default; the login
    // test clears it again.
    host_.cgi_variables["REMOTE_USER"] = "admin";
  }

  // Posts the arguments to the administration page.
  Outcome Post(Arguments arguments, const std::string& displayLimit = "") {
    // Replaces the whole argument list, so a button or hidden field of an earlier post cannot leak
    // into this one.
    host_.arguments = std::move(arguments);
    Parameters parameters{{"mode", "admin"}};
    // An empty limit leaves the parameter out altogether, which is different from passing "0".
    if (!displayLimit.empty()) parameters["displayLimit"] = displayLimit;
    return Tag(parameters);
  }
  // Presses a user row's button with the number typed beside it.
  Outcome PressOnUser(std::uint32_t action, const std::string& username, const std::string& typed) {
    // Sends the fields a user row's form carries, with the group fixed to Staff and the list on
    // its first page. The account pressed on must therefore be in Staff. The value "=" is sent for
    // each action, since the action is read from the button's name and not from its value.
    return Post({{"vokCreditBank2_ListNumber", "0"},
                 {"vokCreditBank2_Group", "Staff"},
                 {"vokCreditBank2_Username", username},
                 {"vokCreditBank2_Credits", typed},
                 {Action(action), "="}});
  }
  // Reads the balance from the stored records rather than from a page, matching on the username
  // alone without looking at the group.
  std::int32_t CreditsOf(const std::string& username) {
    for (const Row& row : Records()) {
      if (row.username == username) return row.credits;
    }
    // Marks the test as failed without stopping it, so the 0 returned next cannot pass for a real
    // balance of 0.
    ADD_FAILURE() << "no account " << username;
    return 0;
  }
};

// Fixes the digits as literals, because the expected pages further down spell them out as well; a
// changed code would break both. For example 0x4774734C is 1198814028, which leaves 24 when
// divided by 36, hence the final O of JTQQTO.
TEST(CreditBankActionTest, ButtonNamesCarryTheCodeInBaseThirtySix) {
  const std::vector<std::pair<std::uint32_t, const char*>> codes = {
      {kCreditBankListGroups, "JTQQTO"},
      {kCreditBankAddGroup, "JT46RL"},
      {kCreditBankConfirmGroupDeletion, "IY0QBN"},
      {kCreditBankDeleteGroup, "JTFFIC"},
      {kCreditBankListUsers, "VR7PSC"},
      {kCreditBankAddUser, "NOYI4H"},
      {kCreditBankSetCredits, "IPSAJ7"},
      {kCreditBankAddCredits, "VQLDMX"},
      {kCreditBankTakeCredits, "VQLBUS"},
      {kCreditBankConfirmUserDeletion, "IYKE9V"},
      {kCreditBankDeleteUser, "NP9QV8"}};
  for (const auto& [code, text] : codes) {
    EXPECT_EQ(Action(code), std::string("1vokCreditBankAction=") + text);
  }
}

// Fractions are cut towards zero, so -3.7 gives -3, and 4294967297 is 2^32 + 1, which leaves 1.
// The low bits of 1e19 are not zero, so its expected 0 shows that a number beyond the signed
// 64-bit range (about 9.22e18) counts as 0 instead of being cut down.
TEST(CreditBankActionTest, TypedNumbersAreTruncatedToTheirLowThirtyTwoBits) {
  const std::vector<std::pair<const char*, std::int32_t>> cases = {
      {"12.9", 12},      {"-3", -3},   {"-3.7", -3}, {"letters", 0}, {"", 0},
      {"4294967297", 1}, {"1e300", 0}, {"nan", 0},   {"1e19", 0},    {"-1e19", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(TypedNumber(text), value) << text;
}

TEST_F(AdminTest, WithoutALoginNothingIsShownOrChanged) {
  // Removes the REMOTE_USER that SetUp put there. The post that follows is a complete group
  // addition, so a skipped login check would leave a record behind and fail the last expectation.
  host_.cgi_variables.clear();
  const Outcome outcome =
      Post({{"vokCreditBank2_Group", "Staff"}, {Action(kCreditBankAddGroup), "Add"}});
  EXPECT_EQ(outcome.result, kVOKResultGeneral);
  EXPECT_EQ(outcome.page, "");
  ASSERT_EQ(host_.reports().size(), 1u);
  EXPECT_EQ(host_.reports()[0].first, "Administration requires a login.");
  EXPECT_EQ(host_.reports()[0].second, "Please log in to use the administration pages.");
  EXPECT_TRUE(Records().empty());
}

// With no arguments there is no posted action, so the default, the group list, is shown. The
// database is still empty, which leaves the heading and the add row.
TEST_F(AdminTest, AFirstVisitShowsTheGroupListWithOnlyItsAddRow) {
  const Outcome outcome = Post({});
  EXPECT_EQ(outcome.result, kVOKOk);
  // Compares the whole page, so line breaks and attribute order count too.
  EXPECT_EQ(outcome.page,
            "<center>\r\n<table border=\"0\" cellpadding=\"2\" cellspacing=\"2\" width=\"528\">"
            "\r\n<tr>\r\n<th width=\"50%\" bgcolor=\"#999999\">Group Name</th>"
            "\r\n<th width=\"50%\" bgcolor=\"#999999\">Operation</th>\r\n</tr>"
            "<form method=\"post\"><tr><td bgcolor=\"#ffffff\"><input type=\"text\" size=\"30\" "
            "name=\"vokCreditBank2_Group\"></td><td bgcolor=\"#ffffff\" align=\"center\">"
            "<input type=\"submit\" name=\"1vokCreditBankAction=JT46RL\" value=\"Add\"></td>"
            "</tr></form>\r\n</table>\r\n</center>");
}

TEST_F(AdminTest, AddedGroupsAreListedInNameOrderWithAlternatingColours) {
  // Staff is added before Guests, so that name order differs from the order of insertion.
  Post({{"vokCreditBank2_Group", "Staff"}, {Action(kCreditBankAddGroup), "Add"}});
  const Outcome outcome =
      Post({{"vokCreditBank2_Group", "Guests"}, {Action(kCreditBankAddGroup), "Add"}});
  EXPECT_EQ(outcome.result, kVOKOk);
  // Guests sorts first and gets the first row colour, #cccccc; Staff follows with #aaaaaa. The
  // buttons carry the codes for listing users and for the group deletion question.
  const std::string row =
      "<form method=\"post\"><tr><td bgcolor=\"#cccccc\"><input type=\"hidden\" "
      "name=\"vokCreditBank2_Group\" value=\"Guests\">Guests</td><td align=\"center\" "
      "bgcolor=\"#cccccc\"><table><tr><td bgcolor=\"#cccccc\"><input type=\"submit\" "
      "name=\"1vokCreditBankAction=VR7PSC\" value=\"Edit\"></td><td bgcolor=\"#cccccc\">"
      "<input type=\"submit\" name=\"1vokCreditBankAction=IY0QBN\" value=\"Delete\"></td>"
      "</tr></table></td></tr></form>";
  EXPECT_NE(outcome.page.find(row), std::string::npos) << outcome.page;
  // If Staff were missing, its position would be npos, the largest value, and this comparison
  // would still hold; the search for the Staff row below catches that case.
  EXPECT_LT(outcome.page.find("value=\"Guests\""), outcome.page.find("value=\"Staff\""));
  EXPECT_NE(outcome.page.find("bgcolor=\"#aaaaaa\"><input type=\"hidden\" "
                              "name=\"vokCreditBank2_Group\" value=\"Staff\">"),
            std::string::npos);
}

TEST_F(AdminTest, AddingAGroupThatHasRecordsAddsNothing) {
  // Leaves two records, the group's own and alice's, and the count must still be two after the add
  // button is pressed.
  AddUser("Staff", "alice", 1);
  Post({{"vokCreditBank2_Group", "Staff"}, {Action(kCreditBankAddGroup), "Add"}});
  EXPECT_EQ(Records().size(), 2u);
}

// Five users at two to a page make pages of u1 and u2, u3 and u4, and u5 alone. Page numbers start
// at 0.
TEST_F(AdminTest, UserPagesShowDisplayLimitUsersWithPagingButtons) {
  for (const char* name : {"u1", "u2", "u3", "u4", "u5"}) AddUser("Staff", name, 1);
  auto page = [&](const char* number) {
    return Post({{"vokCreditBank2_Group", "Staff"},
                 {"vokCreditBank2_ListNumber", number},
                 {Action(kCreditBankListUsers), "Edit"}},
                "2")
        .page;
  };
  const std::string first = page("0"), second = page("1"), last = page("2");
  EXPECT_EQ(Count(first, "name=\"vokCreditBank2_Username\" value=\""), 2u);
  EXPECT_NE(first.find("value=\"u1\">u1"), std::string::npos);
  // The first page has nothing before it, so the back button is left out.
  EXPECT_EQ(first.find("&lt;&lt;"), std::string::npos);
  // The forward button is a form of its own whose hidden number is already the target page: page 0
  // offers 1.
  EXPECT_NE(first.find("value=\"1\">\r\n<input type=\"hidden\" name=\"vokCreditBank2_Group\" "
                       "value=\"Staff\"><input type=\"submit\" "
                       "name=\"1vokCreditBankAction=VR7PSC\" value=\"&gt;&gt;\">"),
            std::string::npos)
      << first;
  // The middle page starts after two pages' worth less one, at u3, and is the one page here with
  // buttons in both directions.
  EXPECT_NE(second.find("value=\"u3\">u3"), std::string::npos);
  EXPECT_NE(second.find("&lt;&lt;"), std::string::npos);
  EXPECT_NE(second.find("&gt;&gt;"), std::string::npos);
  EXPECT_EQ(Count(last, "name=\"vokCreditBank2_Username\" value=\""), 1u);
  EXPECT_NE(last.find("value=\"u5\">u5"), std::string::npos);
  EXPECT_EQ(last.find("&gt;&gt;"), std::string::npos);
  // Going back from page 2 posts 1, by the same rule as the forward button.
  EXPECT_NE(last.find("value=\"1\">\r\n<input type=\"hidden\" name=\"vokCreditBank2_Group\" "
                      "value=\"Staff\"><input type=\"submit\" "
                      "name=\"1vokCreditBankAction=VR7PSC\" value=\"&lt;&lt;\">"),
            std::string::npos);
}

// Thirty users are more than the largest page, so the row count is set by the limit and not by
// running out of users. A limit below 1 is not raised to 1 but gives 10 rows, while 100 is cut to
// 25 and 7 is taken as it is.
TEST_F(AdminTest, DisplayLimitIsKeptBetweenOneAndTwentyFive) {
  for (int i = 0; i < 30; ++i) AddUser("Staff", "u" + std::to_string(100 + i), 0);
  for (const auto& [limit, rows] :
       std::vector<std::pair<std::string, size_t>>{{"0", 10}, {"-4", 10}, {"100", 25}, {"7", 7}}) {
    const Outcome outcome =
        Post({{"vokCreditBank2_Group", "Staff"}, {Action(kCreditBankListUsers), "Edit"}}, limit);
    EXPECT_EQ(Count(outcome.page, "name=\"vokCreditBank2_Username\" value=\""), rows) << limit;
  }
}

TEST_F(AdminTest, AUserRowCarriesItsStateAndButtons) {
  AddUser("Staff", "alice", -7);
  const Outcome outcome =
      Post({{"vokCreditBank2_Group", "Staff"}, {Action(kCreditBankListUsers), "Edit"}});
  // No list number was posted, yet the row's hidden field says 0. The credits box starts at 0 too,
  // so pressing + or - without typing leaves the balance alone, whereas = would set it to 0.
  const std::string row =
      "\r\n<form method=\"post\">\r\n<input type=\"hidden\" name=\"vokCreditBank2_ListNumber\" "
      "value=\"0\">\r\n<input type=\"hidden\" name=\"vokCreditBank2_Group\" value=\"Staff\">"
      "\r\n<tr>\r\n<td bgcolor=\"#cccccc\"><input type=\"hidden\" name=\"vokCreditBank2_Username\" "
      "value=\"alice\">alice\r\n</td>\r\n<td bgcolor=\"#cccccc\" align=\"right\">-7\r\n</td>"
      "\r\n<td align=\"left\" bgcolor=\"#cccccc\"><table cellpadding=\"1\" cellspacing=\"1\"><tr>"
      "<td width=\"10\">&nbsp;</td>\r\n<td bgcolor=\"#cccccc\"><input type=\"text\" size=\"5\" "
      "name=\"vokCreditBank2_Credits\" value=\"0\"></td>"
      "\r\n<td bgcolor=\"#cccccc\"><input type=\"submit\" name=\"1vokCreditBankAction=IPSAJ7\" "
      "value=\"=\"></td>"
      "\r\n<td bgcolor=\"#cccccc\"><input type=\"submit\" name=\"1vokCreditBankAction=VQLDMX\" "
      "value=\"+\"></td>"
      "\r\n<td bgcolor=\"#cccccc\"><input type=\"submit\" name=\"1vokCreditBankAction=VQLBUS\" "
      "value=\"-\"></td>"
      "\r\n<td bgcolor=\"#cccccc\"><input type=\"submit\" name=\"1vokCreditBankAction=IYKE9V\" "
      "value=\"Delete\"></td>\r\n</tr></table>\r\n</td></tr></form>";
  EXPECT_NE(outcome.page.find(row), std::string::npos) << outcome.page;
  // The quotes around the group in the heading belong to the page and stay plain; quotes inside a
  // name are encoded.
  EXPECT_NE(outcome.page.find("bgcolor=\"#999999\">\"Staff\" Users</th>"), std::string::npos);
}

// The cases share one account and run in order, each starting from the balance the one before
// left. From 10 it goes to 12, then 17; taking 18 is refused, taking 17 leaves 0. After -3 is set,
// adding 4294967295 acts as adding -1 and gives -4.
TEST_F(AdminTest, CreditButtonsSetAddAndTake) {
  AddUser("Staff", "alice", 10);
  struct Case {
    std::uint32_t action;
    const char* typed;
    std::int32_t after;
  };
  for (const Case& c :
       {Case{kCreditBankSetCredits, "12.9", 12}, Case{kCreditBankAddCredits, "5", 17},
        Case{kCreditBankTakeCredits, "18", 17}, Case{kCreditBankTakeCredits, "17", 0},
        Case{kCreditBankSetCredits, "-3", -3}, Case{kCreditBankTakeCredits, "0", -3},
        Case{kCreditBankAddCredits, "4294967295", -4}, Case{kCreditBankSetCredits, "letters", 0}}) {
    // A take the balance does not cover is also reported as success; the unchanged balance is the
    // one sign of it.
    EXPECT_EQ(PressOnUser(c.action, "alice", c.typed).result, kVOKOk);
    EXPECT_EQ(CreditsOf("alice"), c.after) << Action(c.action) << " " << c.typed;
  }
}

TEST_F(AdminTest, AddUserAddsOnceAndIgnoresADuplicate) {
  Post({{"vokCreditBank2_Group", "Staff"}, {Action(kCreditBankAddGroup), "Add"}});
  // The button stands in the middle of the list, so the group and list number must be found after
  // it as well. Post takes its arguments by value, which lets the same list be sent twice.
  const Arguments add = {{"vokCreditBank2_Username", "bob"},
                         {"vokCreditBank2_Credits", "5"},
                         {Action(kCreditBankAddUser), "Add"},
                         {"vokCreditBank2_Group", "Staff"},
                         {"vokCreditBank2_ListNumber", "0"}};
  EXPECT_EQ(Post(add).result, kVOKOk);
  const Outcome again = Post(add);
  // The duplicate comes back as the result code without a report, and the user list is still
  // written.
  EXPECT_EQ(again.result, kVOKNotUnique);
  EXPECT_TRUE(host_.reports().empty());
  EXPECT_NE(again.page.find("value=\"bob\">bob"), std::string::npos);
  // The group's own record holds a timestamp where an account holds its username, with the group
  // flag set. Bob keeps his first 5 credits.
  EXPECT_EQ(Records(),
            (std::vector<Row>{{"Staff", "2452275.5", 0, true}, {"Staff", "bob", 5, false}}));
}

TEST_F(AdminTest, DeleteQuestionsThenDeletion) {
  AddUser("Staff", "alice", 1);
  AddUser("Staff", "bob", 1);
  AddUser("Guests", "carol", 1);
  Outcome outcome = PressOnUser(kCreditBankConfirmUserDeletion, "alice", "0");
  // Yes carries the code that deletes the user and No the one that lists users. Both sit in one
  // form, so the hidden group, username and page number go along with either.
  EXPECT_EQ(outcome.page,
            "<center>\r\n<table border=\"0\" cellpadding=\"2\" cellspacing=\"2\" width=\"528\">"
            "\r\n<tr>\r\n<td colspan=\"2\" align=\"center\">Are you sure you want to delete "
            "alice?</td>\r\n</tr>\r\n<form method=\"post\">\r\n<tr>\r\n<td width=\"50%\" "
            "align=\"center\"><input type=\"submit\" name=\"1vokCreditBankAction=NP9QV8\" "
            "value=\"Yes\"></td>\r\n<td width=\"50%\" align=\"center\"><input type=\"submit\" "
            "name=\"1vokCreditBankAction=VR7PSC\" value=\"No\"><input type=\"hidden\" "
            "name=\"vokCreditBank2_Group\" value=\"Staff\"><input type=\"hidden\" "
            "name=\"vokCreditBank2_Username\" value=\"alice\"><input type=\"hidden\" "
            "name=\"vokCreditBank2_ListNumber\" value=\"0\"></td>\r\n</tr>\r\n"
            "</form></table></center>");
  // Three users and two group records: asking the question has deleted nothing.
  EXPECT_EQ(Records().size(), 5u);
  EXPECT_EQ(PressOnUser(kCreditBankDeleteUser, "alice", "0").result, kVOKOk);
  EXPECT_EQ(Records().size(), 4u);

  outcome = Post(
      {{"vokCreditBank2_Group", "Staff"}, {Action(kCreditBankConfirmGroupDeletion), "Delete"}});
  // Here No leads back to the group list, so no page number is carried.
  EXPECT_EQ(outcome.page,
            "<center>\r\n<table border=\"0\" cellpadding=\"2\" cellspacing=\"2\" width=\"528\">"
            "\r\n<tr>\r\n<td colspan=\"2\" align=\"center\">Are you sure you want to delete the "
            "\"Staff\" group and all the usernames it contains?</td>\r\n</tr>\r\n"
            "<form method=\"post\">\r\n<tr>\r\n<td width=\"50%\" align=\"center\"><input "
            "type=\"submit\" name=\"1vokCreditBankAction=JTFFIC\" value=\"Yes\"></td>\r\n"
            "<td width=\"50%\" align=\"center\"><input type=\"submit\" "
            "name=\"1vokCreditBankAction=JTQQTO\" value=\"No\"><input type=\"hidden\" "
            "name=\"vokCreditBank2_Group\" value=\"Staff\"></td>\r\n</tr>\r\n"
            "</form></table></center>");
  outcome = Post({{"vokCreditBank2_Group", "Staff"}, {Action(kCreditBankDeleteGroup), "Yes"}});
  EXPECT_EQ(outcome.result, kVOKOk);
  EXPECT_EQ(outcome.page.find("value=\"Staff\""), std::string::npos);
  EXPECT_NE(outcome.page.find("value=\"Guests\""), std::string::npos);
  // Staff's records are gone and those of Guests remain. The suffix -1 is there because Staff's
  // record had already taken the plain timestamp when Guests was made, so the name collided
  // although the groups differ.
  EXPECT_EQ(Records(),
            (std::vector<Row>{{"Guests", "2452275.5-1", 0, true}, {"Guests", "carol", 1, false}}));
}

TEST_F(AdminTest, ALowerCaseCodeSelectsTheSameActionAndTheLastButtonWins) {
  AddUser("Staff", "alice", 1);
  // Two buttons are posted, both in lower case. The first asks for the group list and the second
  // for the users, so the heading found below proves both the case rule and that the later one
  // counts.
  const Outcome outcome = Post({{"1vokCreditBankAction=jtqqto", "Exit"},
                                {"vokCreditBank2_Group", "Staff"},
                                {"1vokCreditBankAction=vr7psc", "Edit"}});
  EXPECT_NE(outcome.page.find("\"Staff\" Users"), std::string::npos);
}

TEST_F(AdminTest, WithoutAGroupEveryActionListsGroups) {
  AddUser("Staff", "alice", 1);
  // The action and username are valid; the group alone is absent. The balance must stay at 1
  // instead of becoming 99.
  const Outcome outcome = Post({{"vokCreditBank2_Username", "alice"},
                                {"vokCreditBank2_Credits", "99"},
                                {Action(kCreditBankSetCredits), "="}});
  EXPECT_NE(outcome.page.find("Group Name"), std::string::npos);
  EXPECT_EQ(CreditsOf("alice"), 1);
}

TEST_F(AdminTest, StoredAndPostedNamesAreEncodedInThePages) {
  // The quote could end an attribute value early and the angle bracket could open a tag, so this
  // one name tests both places a page prints it.
  const std::string group = "A\"<b>";
  Post({{"vokCreditBank2_Group", group}, {Action(kCreditBankAddGroup), "Add"}});
  Post({{"vokCreditBank2_Group", group},
        {"vokCreditBank2_Username", "<i>x"},
        {Action(kCreditBankAddUser), "Add"}});
  const std::string groups = Post({}).page;
  EXPECT_NE(groups.find("value=\"A&quot;&lt;b&gt;\">A&quot;&lt;b&gt;</td>"), std::string::npos);
  EXPECT_EQ(groups.find("<b>"), std::string::npos);
  // The posted list number is written back into a hidden field as text, so it needs encoding just
  // like a stored name.
  const std::string users = Post({{"vokCreditBank2_Group", group},
                                  {"vokCreditBank2_ListNumber", "0\"><x"},
                                  {Action(kCreditBankListUsers), "Edit"}})
                                .page;
  EXPECT_NE(users.find("value=\"&lt;i&gt;x\">&lt;i&gt;x"), std::string::npos);
  EXPECT_NE(users.find("\"A&quot;&lt;b&gt;\" Users"), std::string::npos);
  EXPECT_NE(users.find("value=\"0&quot;&gt;&lt;x\""), std::string::npos);
  EXPECT_EQ(users.find("<i>"), std::string::npos);
  EXPECT_EQ(users.find("<x"), std::string::npos);
}

// Staff has two records to erase, its own and alice's. One erase call shows that the deletion
// stops at the first failure, and the group list is still appended after it.
TEST_F(AdminTest, AFailedEraseEndsAGroupDeletion) {
  AddUser("Staff", "alice", 1);
  FailDatabase(kVOKDbEraseRecord, kVOKHostStorageError);
  const Outcome outcome =
      Post({{"vokCreditBank2_Group", "Staff"}, {Action(kCreditBankDeleteGroup), "Yes"}});
  EXPECT_EQ(outcome.result, kVOKHostStorageError);
  EXPECT_EQ(host_.CallsOf(kVOKDbEraseRecord, true).size(), 1u);
  EXPECT_NE(outcome.page.find("Group Name"), std::string::npos);
}

}  // namespace
}  // namespace creditbank_test
