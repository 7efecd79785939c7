// Tests of the banner-ad tag handler: first use of the database, the
// connection, and the dispatch on mode.
#include <map>
#include <string>
#include <vector>

#include "core/host_bridge.h"
#include "db/database.h"
#include "foundation/vok_string.h"
#include "support/banner_ad_layout.h"
#include "tags/bannerad/bannerad.h"
#include "tags/bannerad/bannerad_test_support.h"

namespace bannerad_test {
namespace {

class TagTest : public BannerAdTest {};

// Runs the tag twice on one store. The first run must add the fields, the second must find them
// and add none, which exercises the zero field count test in ProcessBannerAdTag.
TEST_F(TagTest, FirstUseDefinesTheFourteenFieldsOnce) {
  std::string page;
  ASSERT_EQ(RunTag({}, &page), kVOKOk);
  EXPECT_EQ(host_.CallsOf(kVOKDbAddField, true).size(), 14u);
  std::vector<std::pair<std::string, std::uint32_t>> fields;
  {
    VOKContext* c = host_.context();
    VOKDatabaseHandle h = 0;
    // Reads the layout back through the database functions rather than from the recorded calls, so
    // the check covers what the store kept and not merely what was asked of it.
    ASSERT_EQ(OpenDatabaseConnection(c, "", "", ""), kVOKOk);
    ASSERT_EQ(OpenDatabase(c, &h, "__VOKDB__Banner_Ads__", kVOKOpenRecords), kVOKOk);
    for (std::uint32_t i = 0; i < GetFieldCount(c, &h); ++i) {
      VOKString name;
      std::uint32_t type = 0;
      EXPECT_EQ(GetFieldInfo(c, &h, i, &name, &type), kVOKOk);
      fields.emplace_back(name.Text(), type);
    }
    CloseDatabase(c, &h);
    CloseDatabaseConnection(c);
    // Both closes come first, so that the tag run further down starts as a request of its own.
    database_.NextRequest();
  }
  // The layout of tests/support, written apart from the module's table: it
  // checks the module's, and the host's tests and benchmark use it.
  std::vector<std::pair<std::string, std::uint32_t>> expected;
  for (auto [name, word] : vok_test::kBannerAdLayout) expected.emplace_back(name, word);
  // Comparing vectors checks the order of the fields as well as their names and types.
  EXPECT_EQ(fields, expected);
  // Without this the add calls of the first run would still be on record and the last expectation
  // would fail.
  host_.ClearRecord();
  ASSERT_EQ(RunTag({}, &page), kVOKOk);
  EXPECT_TRUE(host_.CallsOf(kVOKDbAddField, true).empty());
}

// The two spellings, Admin and ADMIN, also show that the mode is matched without regard to case:
// the first must reach the login check and the second the administration branch.
TEST_F(TagTest, AdministrationRunsOnlyForALoggedInUser) {
  std::string page;
  EXPECT_EQ(RunTag({{"mode", "Admin"}}, &page), kVOKResultGeneral);
  EXPECT_EQ(page, "");
  ASSERT_EQ(host_.reports().size(), 1u);
  EXPECT_EQ(host_.reports()[0].first, "Administration requires a login.");
  EXPECT_EQ(host_.reports()[0].second, "Please log in to use the administration pages.");
  // The refusal has to come before the database is touched, so not even a connection attempt may
  // be recorded.
  EXPECT_TRUE(host_.CallsOf(kVOKDbOpenConnection, true).empty());

  host_.cgi_variables["REMOTE_USER"] = "editor";
  EXPECT_EQ(RunTag({{"mode", "ADMIN"}}, &page), kVOKOk);
  // The count is still one from the refused run, which shows that the accepted run reported
  // nothing.
  EXPECT_EQ(host_.reports().size(), 1u);
  EXPECT_FALSE(host_.CallsOf(kVOKDbOpenConnection, true).empty());
}

// Uses a bare host without the fixture's record store, so the queued result alone decides how the
// connection attempt ends.
TEST(TagConnectionTest, AFailedConnectionIsReportedAndNothingElseHappens) {
  vok_test::TestHost host;
  host.tag_name = "vokBannerAd";
  host.QueueDatabaseResult(kVOKDbOpenConnection, kVOKHostNoConnection);
  VOKString page;
  EXPECT_EQ(ProcessBannerAdTag(host.Request(kVOKRequestTag), page), kVOKResultGeneral);
  EXPECT_EQ(page.Length(), 0u);
  // The report being the last call proves that the handler went no further after the failure.
  EXPECT_EQ(host.calls().back().selector, kVOKReportError);
  EXPECT_EQ(host.CallsOf(kVOKDbOpenConnection, true).size(), 1u);
  // A connection that never opened must not be closed.
  EXPECT_EQ(host.CallsOf(kVOKDbCloseConnection, true).size(), 0u);
  ASSERT_EQ(host.reports().size(), 1u);
  EXPECT_EQ(host.reports()[0].first, "The database system could not be initialized.");
  EXPECT_EQ(host.reports()[0].second, "Please contact the webmaster to report this problem.");
}

TEST(TagConnectionTest, ADatabaseThatDoesNotOpenIsSilent) {
  vok_test::TestHost host;
  host.QueueDatabaseResult(kVOKDbOpenDatabase, kVOKHostNotFound);
  VOKString page;
  EXPECT_EQ(ProcessBannerAdTag(host.Request(kVOKRequestTag), page), kVOKOk);
  EXPECT_EQ(page.Length(), 0u);
  EXPECT_TRUE(host.reports().empty());
  // The connection did open and has to be closed once, while the database did not and must see no
  // close call.
  EXPECT_EQ(host.CallsOf(kVOKDbCloseConnection, true).size(), 1u);
  EXPECT_TRUE(host.CallsOf(kVOKDbCloseDatabase, true).empty());
}

TEST(TagConnectionTest, AFailedSearchIsTheResultAndWritesNothing) {
  // The sets lead to the default display, the sequential rotation and the statistics report. The
  // last one needs a client, since without it the report would end with kVOKResultMissingParameter
  // before any search.
  const std::map<std::string, std::string> modes[] = {
      {}, {{"rotation", "sequential"}}, {{"mode", "clientStats"}, {"client", "Acme"}}};
  for (const auto& parameters : modes) {
    vok_test::TestHost host;
    host.tag_parameters = parameters;
    host.QueueDatabaseResult(kVOKDbExecuteSearch, kVOKHostSyntax);
    VOKString page;
    // The host's own code has to come back unchanged rather than as a general failure.
    EXPECT_EQ(ProcessBannerAdTag(host.Request(kVOKRequestTag), page),
              static_cast<VOKCode>(kVOKHostSyntax));
    EXPECT_EQ(page.Length(), 0u);
    EXPECT_TRUE(host.CallsOf(kVOKDbMoveFirst, true).empty());
    // A failed handler must still pass through the closing steps of the tag.
    EXPECT_EQ(host.CallsOf(kVOKDbCloseConnection, true).size(), 1u);
  }
}

}  // namespace
}  // namespace bannerad_test
