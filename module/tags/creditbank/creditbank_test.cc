// Tests of the credit-bank tag's modes against the real database engine: the
// balance arithmetic, accounts and groups, redirects, and the failures that
// must never be answered with "Yes" or the allowed page.
#include "tags/creditbank/creditbank.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/host_bridge.h"
#include "tags/creditbank/creditbank_records.h"
#include "tags/creditbank/creditbank_test_support.h"

namespace creditbank_test {
namespace {

// Runs whole credit-bank tags against the database engine and checks the returned code, the page
// text and what the records hold afterwards. SetUp seeds one account, alice in Staff with 10
// credits, and adding her also creates the Staff group record, so a test starts with two records.
// Balance reads credits back through the queryCredits mode, so it is itself a tag call. ModeTest
// covers single calls as a table, while the other tests cover sequences, forced failures and the
// stored rows. Each Tag call clears the host's recorded calls and reports, so they must be checked
// before the next Tag or Balance.
class CreditBankTest : public CreditBankFixture {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on an engine that
    // did not start.
    ASSERT_TRUE(engine_.ok()) << engine_.error();
    AddUser("Staff", "alice", 10);
  }
  std::string Balance(const std::string& username) {
    return Tag({{"mode", "queryCredits"}, {"username", username}}).page;
  }
};

// One row of the mode table. The balance checked afterwards is alice's, whichever user the tag
// names, so "10" means that the call left her seeded credits alone.
struct ModeCase {
  const char* name;
  std::map<std::string, std::string> parameters;
  std::string page;
  std::string balanceAfter;
};

class ModeTest : public CreditBankTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, AnswersAndLeavesTheBalance) {
  const Outcome outcome = Tag(GetParam().parameters);
  EXPECT_EQ(outcome.result, kVOKOk);
  EXPECT_EQ(outcome.page, GetParam().page);
  // This has to come before Balance, which runs another tag and so clears the reports of the one
  // under test.
  EXPECT_TRUE(host_.reports().empty());
  EXPECT_EQ(Balance("alice"), GetParam().balanceAfter);
}

// Amounts work as unsigned 32-bit numbers. Incrementing 10 by "-15" adds 4294967281 and wraps to
// -5, while decrementing by "-5" asks for 4294967291, which 10 does not cover, so the answer is
// "No". In the last case the quote must stay part of the name: read as criteria, it would match
// other accounts. The case names become test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    ::testing::Values(
        ModeCase{"IncrementAdds",
                 {{"mode", "increment"}, {"username", "alice"}, {"amount", "5"}},
                 "Yes",
                 "15"},
        ModeCase{"ModeIgnoresLetterCase",
                 {{"mode", "Increment"}, {"username", "alice"}, {"amount", "1"}},
                 "Yes",
                 "11"},
        ModeCase{"NegativeAmountWrapsAround",
                 {{"mode", "increment"}, {"username", "alice"}, {"amount", "-15"}},
                 "Yes",
                 "-5"},
        ModeCase{"IncrementOfUnknownUser",
                 {{"mode", "increment"}, {"username", "bob"}, {"amount", "5"}},
                 "No",
                 "10"},
        ModeCase{
            "DecrementOfWholeBalance",
            {{"mode", "decrement"}, {"group", "Staff"}, {"username", "alice"}, {"amount", "10"}},
            "Yes",
            "0"},
        ModeCase{
            "DecrementOfOneMore",
            {{"mode", "decrement"}, {"group", "Staff"}, {"username", "alice"}, {"amount", "11"}},
            "No",
            "10"},
        ModeCase{
            "DecrementOfNegativeAmount",
            {{"mode", "decrement"}, {"group", "Staff"}, {"username", "alice"}, {"amount", "-5"}},
            "No",
            "10"},
        ModeCase{
            "DecrementInAnotherGroup",
            {{"mode", "decrement"}, {"group", "Guests"}, {"username", "alice"}, {"amount", "1"}},
            "Unknown Account",
            "10"},
        ModeCase{"QueryUserKnown", {{"mode", "queryUser"}, {"username", "alice"}}, "Yes", "10"},
        ModeCase{"QueryUserUnknown", {{"mode", "queryUser"}, {"username", "bob"}}, "No", "10"},
        ModeCase{"QueryCreditsUnknown", {{"mode", "queryCredits"}, {"username", "bob"}}, "0", "10"},
        ModeCase{"QuoteInUserNameMatchesNothing",
                 {{"mode", "increment"}, {"username", "x' OR Username<>'"}, {"amount", "5"}},
                 "No",
                 "10"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// Takes the balance below zero by wrapping, 10 - 15 = -5, since a decrement refuses to go past
// zero.
TEST_F(CreditBankTest, ANegativeBalancePrintsWithItsSignAndCoversNothing) {
  ASSERT_EQ(Tag({{"mode", "increment"}, {"username", "alice"}, {"amount", "-15"}}).page, "Yes");
  EXPECT_EQ(Balance("alice"), "-5");
  // Read as unsigned, -5 is exactly 4294967291, so an unsigned comparison alone would let the last
  // amount through. The sign has to be checked first, and it refuses even an amount of 0.
  for (const char* amount : {"0", "1", "4294967291"}) {
    EXPECT_EQ(
        Tag({{"mode", "decrement"}, {"group", "Staff"}, {"username", "alice"}, {"amount", amount}})
            .page,
        "No")
        << amount;
  }
  EXPECT_EQ(Balance("alice"), "-5");
}

TEST_F(CreditBankTest, BalanceArithmeticWrapsAndComparesUnsigned) {
  using creditbank::AddWrapping;
  using creditbank::BalanceCovers;
  using creditbank::SubtractWrapping;
  // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit in an int,
  // so its negation would not be an int literal either.
  EXPECT_EQ(AddWrapping(2147483647, 1), -2147483647 - 1);
  EXPECT_EQ(SubtractWrapping(0, 1), -1);
  EXPECT_TRUE(BalanceCovers(2147483647, 2147483647u));
  // The amount is one more than the largest balance. Compared as signed it would turn negative and
  // seem to be covered.
  EXPECT_FALSE(BalanceCovers(2147483647, 2147483648u));
  EXPECT_TRUE(BalanceCovers(0, 0));
  // As unsigned, -1 is the largest value there is, so only the sign check refuses it.
  EXPECT_FALSE(BalanceCovers(-1, 0));
}

TEST_F(CreditBankTest, DecrementAndRedirectChoosesTheAddress) {
  struct Case {
    const char* group;
    const char* amount;
    const char* url;
    const char* balance;
  };
  // The cases share one balance and depend on their order: 10 - 4 leaves 6, 7 is then too much,
  // Guests has no alice and takes nothing, and the last case spends exactly the 6 that remain.
  for (const Case& c :
       {Case{"Staff", "4", "/allowed.html", "6"}, Case{"Staff", "7", "/denied.html", "6"},
        Case{"Guests", "1", "/unknown.html", "6"}, Case{"Staff", "6", "/allowed.html", "0"}}) {
    const Outcome outcome = Tag({{"mode", "decrementAndRedirect"},
                                 {"group", c.group},
                                 {"username", "alice"},
                                 {"amount", c.amount},
                                 {"allowedURL", "/allowed.html"},
                                 {"deniedURL", "/denied.html"},
                                 {"unknownAccountURL", "/unknown.html"}});
    EXPECT_EQ(outcome.result, kVOKOk);
    EXPECT_EQ(outcome.page, "");
    // The redirect and its status are read before Balance clears the recorded calls. Comparing
    // whole lists also proves that just one redirect was sent.
    EXPECT_EQ(TextsOf(kVOKRedirectTo), std::vector<std::string>{c.url});
    EXPECT_EQ(TextsOf(kVOKSetResponseStatus), std::vector<std::string>{"302"});
    EXPECT_EQ(Balance("alice"), c.balance);
  }
}

TEST_F(CreditBankTest, ARefusedRedirectFailsTheGuard) {
  host_.Refuse(kVOKRedirectTo);
  // The pairs reach all three addresses: Staff with 1 is allowed, Staff with 100 is denied, and
  // Guests is unknown for both amounts. None may report success when the host refuses to redirect,
  // or the guard page would look as if it had done its work.
  for (const char* amount : {"1", "100"}) {
    for (const char* group : {"Staff", "Guests"}) {
      const Outcome outcome = Tag({{"mode", "decrementAndRedirect"},
                                   {"group", group},
                                   {"username", "alice"},
                                   {"amount", amount},
                                   {"allowedURL", "/allowed.html"},
                                   {"deniedURL", "/denied.html"},
                                   {"unknownAccountURL", "/unknown.html"}});
      EXPECT_EQ(outcome.result, kVOKResultGeneral) << group << " " << amount;
    }
  }
}

TEST_F(CreditBankTest, AFailedSpendIsNeitherAllowedNorAnsweredYes) {
  // The search still works and alice can pay, so the tag gets as far as writing the new balance
  // before it fails.
  FailDatabase(kVOKDbUpdateRecord, kVOKHostStorageError);
  Outcome outcome = Tag({{"mode", "decrementAndRedirect"},
                         {"group", "Staff"},
                         {"username", "alice"},
                         {"amount", "1"},
                         {"allowedURL", "/allowed.html"},
                         {"deniedURL", "/denied.html"},
                         {"unknownAccountURL", "/unknown.html"}});
  EXPECT_EQ(outcome.result, kVOKHostStorageError);
  // Not even the denied or unknown address is used: a storage error is no statement about the
  // account.
  EXPECT_TRUE(TextsOf(kVOKRedirectTo).empty());
  outcome =
      Tag({{"mode", "decrement"}, {"group", "Staff"}, {"username", "alice"}, {"amount", "1"}});
  EXPECT_EQ(outcome.result, kVOKHostStorageError);
  // The plain modes do write an answer on failure, and it is "No", so a page that looks only at
  // the text does not take the failure for success.
  EXPECT_EQ(outcome.page, "No");
  outcome = Tag({{"mode", "increment"}, {"username", "alice"}, {"amount", "1"}});
  EXPECT_EQ(outcome.result, kVOKHostStorageError);
  EXPECT_EQ(outcome.page, "No");
  // A result of 0 lets the updates through again. The balance then shows that none of the three
  // failed calls changed it.
  FailDatabase(kVOKDbUpdateRecord, 0);
  EXPECT_EQ(Balance("alice"), "10");
}

TEST_F(CreditBankTest, AFailedSearchIsTheResult) {
  FailDatabase(kVOKDbExecuteSearch, kVOKHostSyntax);
  const Outcome outcome = Tag({{"mode", "queryUser"}, {"username", "alice"}});
  // The database's own code comes back unchanged instead of being turned into a general failure,
  // which tells a failed search from an unknown user although both answer "No".
  EXPECT_EQ(outcome.result, kVOKHostSyntax);
  EXPECT_EQ(outcome.page, "No");
}

TEST_F(CreditBankTest, AddUserCreatesTheGroupRecordFirstOnlyForANewGroup) {
  AddUser("Staff", "bob", 3);
  AddUser("Guests", "carol", 0);
  // Adding bob finds the Staff group record from SetUp and makes no second one. Guests is new, but
  // the fixed clock gives it the timestamp that Staff already holds, so its placeholder gets "-1".
  // Each group record stands before its first user.
  EXPECT_EQ(Records(), (std::vector<Row>{{"Staff", "2452275.5", 0, true},
                                         {"Staff", "alice", 10, false},
                                         {"Staff", "bob", 3, false},
                                         {"Guests", "2452275.5-1", 0, true},
                                         {"Guests", "carol", 0, false}}));
}

TEST_F(CreditBankTest, AddUserWithoutAmountStartsAtZero) {
  EXPECT_EQ(Tag({{"mode", "addUser"}, {"group", "Staff"}, {"username", "dave"}}).page, "Yes");
  EXPECT_EQ(Balance("dave"), "0");
}

TEST_F(CreditBankTest, ADuplicateUserNameIsReportedAndAddsNothing) {
  // User names are unique across the whole database, not within a group: alice is in Staff, yet
  // Guests cannot have her either.
  const Outcome outcome =
      Tag({{"mode", "addUser"}, {"group", "Guests"}, {"username", "alice"}, {"amount", "1"}});
  EXPECT_EQ(outcome.result, kVOKNotUnique);
  EXPECT_EQ(outcome.page, "No");
  ASSERT_EQ(host_.reports().size(), 1u);
  EXPECT_EQ(host_.reports()[0].first, "The given username is already in use.");
  EXPECT_EQ(host_.reports()[0].second, "Please specify a unique username for this record.");
  // The failed tag keeps nothing: no Guests group record without a user.
  EXPECT_EQ(Records(),
            (std::vector<Row>{{"Staff", "2452275.5", 0, true}, {"Staff", "alice", 10, false}}));
}

TEST_F(CreditBankTest, AUserNameTheDatabaseRefusesAddsNoRecord) {
  const Outcome outcome =
      Tag({{"mode", "addUser"}, {"group", "Staff"}, {"username", std::string(26, 'u')}});
  // Only the failure is checked, not which code the database gives for a name of 26 characters.
  EXPECT_NE(outcome.result, kVOKOk);
  EXPECT_EQ(outcome.page, "No");
  // Staff existed before, so what remains is its group record and alice.
  EXPECT_EQ(Records().size(), 2u);
}

TEST_F(CreditBankTest, GroupsMadeInTheSameSecondEachGetARecord) {
  // Staff holds the timestamp alone; G1..G9 take "-1" to "-9", and the
  // groups beyond the first ten continue with "-10", "-11" and so on.
  for (int i = 1; i <= 12; ++i) AddUser("G" + std::to_string(i), "u" + std::to_string(i), 0);
  std::vector<std::string> placeholders;
  // The placeholder stands in the user name field of a group record, so the flag is what separates
  // these rows from accounts.
  for (const Row& row : Records()) {
    if (row.groupIdentifier) placeholders.push_back(row.group + " " + row.username);
  }
  std::vector<std::string> expected = {"Staff 2452275.5"};
  for (int i = 1; i <= 12; ++i) {
    expected.push_back("G" + std::to_string(i) + " 2452275.5-" + std::to_string(i));
  }
  // Rows come in the order they were added, so comparing the lists checks the suffixes and the
  // order together.
  EXPECT_EQ(placeholders, expected);
}

TEST_F(CreditBankTest, DeleteUserRemovesOnlyTheAccount) {
  EXPECT_EQ(Tag({{"mode", "deleteUser"}, {"username", "alice"}}).page, "Yes");
  // Deleting an account that is no longer there answers "No".
  EXPECT_EQ(Tag({{"mode", "deleteUser"}, {"username", "alice"}}).page, "No");
  // The group record stays although its last account is gone.
  EXPECT_EQ(Records(), (std::vector<Row>{{"Staff", "2452275.5", 0, true}}));
}

TEST_F(CreditBankTest, FirstUseDefinesTheFourFields) {
  VOKContext* context = host_.context();
  // SetUp's addUser has already created the database, so this opens it directly and reads the
  // definitions that the tag left behind.
  ASSERT_EQ(OpenDatabaseConnection(context, "", "", ""), kVOKOk);
  VOKDatabaseHandle handle = 0;
  ASSERT_EQ(OpenDatabase(context, &handle, "__VOKDB__Credit_Bank__", kVOKOpenRecords), kVOKOk);
  // The count is checked first because the loop below asks for exactly the indexes 0 to 3.
  ASSERT_EQ(GetFieldCount(context, &handle), 4u);
  std::vector<std::pair<std::string, uint32_t>> fields;
  for (uint32_t i = 0; i < 4; ++i) {
    VOKString name;
    uint32_t type = 0;
    ASSERT_EQ(GetFieldInfo(context, &handle, i, &name, &type), kVOKOk);
    fields.emplace_back(name.Text(), type);
  }
  CloseDatabase(context, &handle);
  CloseDatabaseConnection(context);
  EXPECT_EQ(fields,
            (std::vector<std::pair<std::string, uint32_t>>{{"Group", 0x02060019},
                                                           {"Username", 0x06060019},
                                                           {"Credits", 0x00020000},
                                                           {"Group Identifier", 0x02010000}}));
}

TEST_F(CreditBankTest, MissingParametersAreReportedAndWriteNothing) {
  Outcome outcome = Tag({{"username", "alice"}});
  EXPECT_EQ(outcome.result, kVOKResultMissingParameter);
  // A missing mode is found before any database work, so no connection is opened.
  EXPECT_TRUE(host_.CallsOf(kVOKDbOpenConnection, true).empty());

  outcome = Tag({{"mode", "decrement"}, {"group", "Staff"}, {"amount", "1"}});
  EXPECT_EQ(outcome.result, kVOKResultMissingParameter);
  EXPECT_EQ(outcome.page, "");
  // One report, not two: the second Tag cleared the report of the first.
  ASSERT_EQ(host_.reports().size(), 1u);
  EXPECT_EQ(host_.reports()[0].first,
            "An &lt;vokCreditBank&gt; tag was found but it is missing its &quot;username&quot; "
            "parameter.");
  EXPECT_EQ(Balance("alice"), "10");
}

TEST_F(CreditBankTest, AnInvalidModeIsReported) {
  const Outcome outcome = Tag({{"mode", "transfer"}});
  EXPECT_EQ(outcome.result, kVOKResultInvalidMode);
  ASSERT_EQ(host_.reports().size(), 1u);
  EXPECT_EQ(host_.reports()[0].first, "The given mode is invalid.");
  EXPECT_EQ(host_.reports()[0].second, "Please specify a valid mode for the tag.");
  // Unlike a missing mode, an unknown one is rejected with the connection already open, so that
  // path has to close it, and do so once.
  EXPECT_EQ(host_.CallsOf(kVOKDbCloseConnection, true).size(), 1u);
}

TEST_F(CreditBankTest, AnUnusableDatabaseFailsTheTagWithAReport) {
  for (VOKCode selector : {kVOKDbOpenConnection, kVOKDbOpenDatabase}) {
    FailDatabase(selector, kVOKHostStorageError);
    const Outcome outcome = Tag({{"mode", "decrementAndRedirect"},
                                 {"group", "Staff"},
                                 {"username", "alice"},
                                 {"amount", "1"},
                                 {"allowedURL", "/allowed.html"},
                                 {"deniedURL", "/denied.html"},
                                 {"unknownAccountURL", "/unknown.html"}});
    // Lifted before the checks so that the second round fails only at its own selector.
    FailDatabase(selector, 0);
    // The storage error is replaced by the general result here, whereas a failure in a later
    // search or update is returned as it is.
    EXPECT_EQ(outcome.result, kVOKResultGeneral);
    EXPECT_TRUE(TextsOf(kVOKRedirectTo).empty());
    ASSERT_EQ(host_.reports().size(), 1u);
    EXPECT_EQ(host_.reports()[0].first, "The database system could not be initialized.");
    EXPECT_EQ(host_.reports()[0].second, "Please contact the webmaster to report this problem.");
    // The connection is closed only when it was opened.
    EXPECT_EQ(host_.CallsOf(kVOKDbCloseConnection, true).size(),
              selector == kVOKDbOpenDatabase ? 1u : 0u);
  }
}

}  // namespace
}  // namespace creditbank_test
