// Tests of the search page and of the criteria the posted search form
// builds.
#include <gtest/gtest.h>

#include <string>

#include "db/admin/admin_test_support.h"

namespace admin_test {
namespace {

// Posts forms to the administration pages through the fixture's Run and checks two results: the
// criteria text that reaches the host's search operation and the HTML left in page_. What the page
// shows depends on the state of the database: no fields, fields without records, and fields with
// records each give a different page, so a test prepares that state first. Settings made in host_,
// such as tag_parameters, stay in force for the later runs of the same test, so the order of steps
// within a test matters.
constexpr char kNoRecords[] =
    "\r\n<dl><dd><em>There are no records in the &quot;__VOKDB__Banner_Ads__&quot; "
    "database.</em></dl>";

class SearchTest : public AdminPagesTest {
 protected:
  // Runs "Search Now" with the posted form and returns the criteria sent.
  std::string CriteriaOf(Arguments form) {
    // The form is a copy, so the caller's list stays as it was and can be posted again, as
    // AdvancedSearchPassesTheFreeTextOnly does.
    form.insert(form.begin(), {"vokBannerAd_Action", "Search Now"});
    // An ASSERT macro cannot be used here because it needs a function that returns void.
    EXPECT_EQ(Run(form), 0u);
    return LastCriteria();
  }
};

TEST_F(SearchTest, BuildsTheSpacedCriteria) {
  // AddAd also defines the banner-ad fields, without which no posted name would count as a field.
  AddAd({});
  // The criteria are compared as exact text, spaces included. A negated condition brings its own
  // leading space, so after " AND " there are two spaces before NOT, and a negated condition that
  // comes first starts with one.
  const struct {
    Arguments form;
    std::string criteria;
  } cases[] = {
      {{{"Group", "Sports"}}, "Group = 'Sports'"},
      {{{"Group", "Sports"}, {"Client", "Acme"}, {"vokBannerAd_Not", "Client"}},
       "Group = 'Sports' AND  NOT Client = 'Acme'"},
      {{{"Client", "Acme"},
        {"vokBannerAd_Not", "Client"},
        {"vokBannerAd_OrderField1", "Ad Name"},
        {"vokBannerAd_Desc", "Ad Name"}},
       " NOT Client = 'Acme' ORDER BY Ad Name DESC"},
      {{{"vokBannerAd_OrderField1", "novoksearchfieldselected"}}, ""},
      // Only an exact match of the field name negates or sorts descending.
      {{{"Client", "Acme"}, {"vokBannerAd_Not", "client"}}, "Client = 'Acme'"},
      {{{"vokBannerAd_OrderField1", "Group"}, {"vokBannerAd_Desc", "Client"}}, " ORDER BY Group"},
      {{{"vokBannerAd_OrderField1", "Group"},
        {"vokBannerAd_Desc", "Client"},
        {"vokBannerAd_Desc", "Group"}},
       " ORDER BY Group DESC"},
      // A sort field that is no field of the database adds no sorting.
      {{{"vokBannerAd_OrderField1", "Nothing"}}, ""},
      {{{"Client", "O'Brien's"}}, "Client = 'O''Brien''s'"},
      // Booleans compare with 1 for "true" and 0 for anything else.
      {{{"Active", "true"}}, "Active = '1'"},
      {{{"Active", "TRUE"}}, "Active = '0'"},
      // Fields the page does not show count too, in the host's field order.
      {{{"Impressions", "5"}, {"Group", "Sports"}}, "Group = 'Sports' AND Impressions = '5'"},
  };
  // The cases share one host and one stored record. Run empties the recorded criteria first, so a
  // case cannot pick up the text of the case before it.
  for (const auto& c : cases) EXPECT_EQ(CriteriaOf(c.form), c.criteria);
}

TEST_F(SearchTest, TheCriteriaSelectTheRecords) {
  Ad ad;
  ad.name = "Acme One";
  // This record keeps the default client of Ad. The same variable is reused below, so values that
  // are not set again carry over to the next record.
  AddAd(ad);
  ad.client = "Other";
  ad.name = "Other";
  AddAd(ad);
  ad.client = "Acme";
  ad.name = "Acme Two";
  AddAd(ad);
  CriteriaOf({{"Client", "Acme"},
              {"vokBannerAd_OrderField1", "Ad Name"},
              {"vokBannerAd_Desc", "Ad Name"}});
  // Acme One was stored before Acme Two, so finding Two first shows that the descending sort took
  // effect and not the order of storing.
  const std::size_t two = page_.find("&nbsp;Acme Two");
  const std::size_t one = page_.find("&nbsp;Acme One");
  EXPECT_NE(two, std::string::npos);
  EXPECT_LT(two, one);
  // The leading &nbsp; keeps the plain word elsewhere on the page from counting as a record.
  EXPECT_FALSE(Has(page_, "&nbsp;Other"));
  // The same value with the negation must turn the selection around: Other appears and the Acme
  // records go.
  CriteriaOf({{"Client", "Acme"}, {"vokBannerAd_Not", "Client"}});
  EXPECT_TRUE(Has(page_, "&nbsp;Other"));
  EXPECT_FALSE(Has(page_, "&nbsp;Acme One"));
}

TEST_F(SearchTest, AdvancedSearchPassesTheFreeTextOnly) {
  AddAd({});
  // The boxes and the free text ask for different things, so the criteria show which of the two
  // was used.
  const Arguments form = {{"Group", "Sports"},
                          {"vokBannerAd_SearchString", "Client = 'Acme' OR Group = 'x'"}};
  EXPECT_EQ(CriteriaOf(form), "Group = 'Sports'");
  host_.tag_parameters["advancedSearch"] = "ON";
  EXPECT_EQ(CriteriaOf(form), "Client = 'Acme' OR Group = 'x'");
  // Advanced search is still on here, yet an empty free text falls back on the field boxes.
  EXPECT_EQ(CriteriaOf({{"Group", "Sports"}, {"vokBannerAd_SearchString", ""}}),
            "Group = 'Sports'");
}

TEST_F(SearchTest, OffersARowForEachSearchableField) {
  AddAd({});
  // A colour that differs from the #cccccc expected in RowsFollowTheFieldType shows that the
  // parameter reaches the cells.
  host_.tag_parameters["headerColor"] = "#abcdef";
  ASSERT_EQ(Run({}), 0u);
  EXPECT_TRUE(Has(page_,
                  "\r\n<tr><td align=\"center\"><input type=\"radio\" "
                  "name=\"vokBannerAd_OrderField1\" value=\"Ad Name\"></td><td "
                  "align=\"center\"><input type=\"checkbox\" name=\"vokBannerAd_Desc\" "
                  "value=\"Ad Name\"></td><td bgcolor=\"#abcdef\" align=\"right\"> Ad Name: "
                  "</td><td><em> text </em></td><td align=\"center\"><input type=\"checkbox\" "
                  "name=\"vokBannerAd_Not\" value=\"Ad Name\"></td><td><input type=\"text\" "
                  "size=\"30\" name=\"Ad Name\"></td></tr>"));
  // The closing bracket and the colon tie the match to a row's label, since the bare word may
  // occur elsewhere on the page.
  for (const char* shown : {"> Group: ", "> Client: "}) EXPECT_TRUE(Has(page_, shown));
  for (const char* hidden : {"> Active: ", "> HTML Code: ", "> Next All: ", "> Start Date: "}) {
    EXPECT_FALSE(Has(page_, hidden)) << hidden;
  }
  // The radio button checked at first stands for no sorting: BuildsTheSpacedCriteria posts this
  // same value and expects no ORDER BY.
  EXPECT_TRUE(Has(page_,
                  "value=\"novoksearchfieldselected\" checked></td><td "
                  "colspan=\"5\">&nbsp;</td></tr>"));
  EXPECT_TRUE(Has(page_, "name=\"vokBannerAd_ResultsPerPage\" value=\"25\">"));
  EXPECT_TRUE(Has(page_,
                  "\r\n<input type=\"hidden\" name=\"vokBannerAd_Name\" "
                  "value=\"__VOKDB__Banner_Ads__\">"));
  EXPECT_EQ(Buttons(page_), (std::vector<std::string>{"Search Now", "First", "New", "Delete All",
                                                      "Import", "Export"}));
  // Joining the three buttons into one text also checks their colours, that nothing stands between
  // them and that the table ends after New.
  EXPECT_TRUE(Has(page_, Button("#009900", "Search Now") + Button("#0000ff", "First") +
                             Button("#ffcc33", "New") + "\r\n</tr></table>"));
  // One record gives the singular; AnEmptyDatabaseShowsANotice expects "0 Records".
  EXPECT_TRUE(Has(page_, "</td><td align=\"right\">\r\n1 Record Available\r\n</td></tr>"));

  // The value is "On" here and "ON" in AdvancedSearchPassesTheFreeTextOnly; both spellings turn
  // advanced search on.
  host_.tag_parameters["advancedSearch"] = "On";
  ASSERT_EQ(Run({}), 0u);
  EXPECT_TRUE(Has(page_,
                  "<td colspan=\"5\"><input type=\"text\" size=\"50\" "
                  "name=\"vokBannerAd_SearchString\"></td></tr>"));
}

TEST_F(SearchTest, RowsFollowTheFieldType) {
  // One field for each kind of row: 0x00010000 gives the True, False and Ignore buttons,
  // 0x00070000 a text area, 0x00040000 a row labelled float, and 0x00050000 the unknown type.
  DefineFields({{"ACTIVE", 0x00010000},
                {"Flag", 0x00010000},
                {"Notes", 0x00070000},
                {"Price", 0x00040000},
                {"Amount", 0x00050000}});
  // AddAd would store the values of an ad, and this layout lacks the ad's fields.
  AddEmptyRecord();
  ASSERT_EQ(Run({}), 0u);
  // Flag has the same type word and does get a row, so the name hides this field, even in
  // capitals.
  EXPECT_FALSE(Has(page_, "ACTIVE"));
  EXPECT_TRUE(Has(page_,
                  "<td><input type=\"radio\" name=\"Flag\" value=\"true\">True&nbsp;&nbsp;"
                  "<input type=\"radio\" name=\"Flag\" value=\"false\">False&nbsp;&nbsp;"
                  "<input type=\"radio\" name=\"Flag\" value=\"\" checked>Ignore</td>"));
  // The two cells before the label are empty: a long text offers neither the sort button nor the
  // descending box.
  EXPECT_TRUE(Has(page_,
                  "\r\n<tr><td>&nbsp;</td><td>&nbsp;</td><td bgcolor=\"#cccccc\" "
                  "align=\"right\"> Notes: </td><td><em> long text </em></td>"));
  EXPECT_TRUE(Has(page_, "<textarea rows=\"10\" cols=\"30\" name=\"Notes\" wrap></textarea>"));
  EXPECT_TRUE(Has(page_, "> Price: </td><td><em> float </em></td>"));
  EXPECT_TRUE(Has(page_,
                  "> Amount: </td><td><em>  </em></td><td align=\"center\"><input "
                  "type=\"checkbox\" name=\"vokBannerAd_Not\" value=\"Amount\"></td><td>"
                  "(Unknown field type)</td></tr>"));
}

TEST_F(SearchTest, AnEmptyDatabaseShowsANotice) {
  DefineFields();
  ASSERT_EQ(Run({}), 0u);
  EXPECT_TRUE(Has(page_, "\">\r\n<table border=\"0\">" + std::string(kNoRecords)));
  EXPECT_FALSE(Has(page_, "Enter the criteria to search for"));
  EXPECT_TRUE(Has(page_, "\r\n0 Records Available"));
  EXPECT_EQ(Buttons(page_), (std::vector<std::string>{"New", "Import"}));
}

TEST_F(SearchTest, TheFormPostsBackToThisPage) {
  // Unescaped, the quote in this path would end the action attribute early.
  host_.cgi_variables["SCRIPT_NAME"] = "/admin/a\"b<c>.html";
  ASSERT_EQ(Run({}), 0u);
  EXPECT_TRUE(
      Has(page_, "\r\n\r\n<form method=\"post\" action=\"/admin/a&quot;b&lt;c&gt;.html\">"));
}

TEST_F(SearchTest, ADatabaseWithoutFieldsOffersNoButton) {
  // No fields were defined, so even New and Import, which an empty database with fields still
  // offers, are absent.
  ASSERT_EQ(Run({}), 0u);
  EXPECT_TRUE(Has(page_,
                  "There are no fields in the &quot;__VOKDB__Banner_Ads__&quot; "
                  "database.</em></dl>"));
  EXPECT_TRUE(Buttons(page_).empty());
}

}  // namespace
}  // namespace admin_test
