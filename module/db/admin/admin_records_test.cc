// Tests of the results, record and new record pages, and of saving, adding
// and deleting records through them.
#include <gtest/gtest.h>

#include <string>

#include "datetime/calendar.h"
#include "db/admin/admin_test_support.h"

namespace admin_test {
namespace {

// Beginning of the notice for a database without records, with its quotes already encoded. It ends
// at the closing quote, so tests that look for it do not depend on the wording after the name.
constexpr char kNoRecords[] = "There are no records in the &quot;__VOKDB__Banner_Ads__&quot;";

// Expected markup of a hidden field, including the line break before it. The value is inserted as
// given, so callers pass text that is already encoded. Joining several of these checks the order
// and adjacency of the fields too.
std::string HiddenField(const std::string& name, const std::string& value) {
  return "\r\n<input type=\"hidden\" name=\"" + name + "\" value=\"" + value + "\">";
}

// Tells the tests which record a page shows.
std::string RecordIdField(std::uint32_t id) {
  return HiddenField("vokBannerAd_RecordID", std::to_string(id));
}

// Counts the rows of a results page by their record ID radio buttons. Only the name and value
// attributes are matched, so a hidden record ID field would count as well. The search resumes one
// character after each match, so none is counted twice.
std::size_t RowCount(const std::string& page) {
  std::size_t rows = 0;
  for (std::size_t at = page.find("name=\"vokBannerAd_RecordID\" value=\"");
       at != std::string::npos; at = page.find("name=\"vokBannerAd_RecordID\" value=\"", at + 1)) {
    ++rows;
  }
  return rows;
}

class ResultsTest : public AdminPagesTest {
 protected:
  // The names count from zero, Ad 0 to Ad 49 for a count of 50, so a name tells in which place the
  // ad was added.
  void AddAds(int count) {
    for (int i = 0; i < count; ++i) {
      Ad ad;
      ad.name = "Ad " + std::to_string(i);
      AddAd(ad);
    }
  }
  // Leaves out an empty page or size altogether instead of posting an empty value, so that the
  // defaults of the page come into play.
  VOKCode Results(const std::string& action, const std::string& page, const std::string& size) {
    Arguments form = {{"vokBannerAd_Action", action}};
    if (!page.empty()) form.emplace_back("vokBannerAd_ResultsPage", page);
    if (!size.empty()) form.emplace_back("vokBannerAd_ResultsPerPage", size);
    return Run(form);
  }
};

// The posted page number is the one being left: Next from page 1 shows page 2, and Prev stops at
// page 1. With 50 ads, page 3 at 20 a page holds the last 10. A missing size means 25, and both
// 250 and -5 end up as 100, which is also the size carried on. A size of 0 is kept and shows no
// rows.
TEST_F(ResultsTest, PagesThroughTheSelection) {
  AddAds(50);
  const struct {
    std::string action, page, size;
    std::size_t rows;
    std::string pageShown, sizeCarried;
    // Only the buttons that vary between the cases. View is absent when no row is shown, Prev on
    // page 1 and Next on the last page.
    std::vector<std::string> firstBar;
  } cases[] = {
      {"Search Now", "", "", 25, "1", "25", {"View", "Next", "Search", "New"}},
      {"Next", "1", "25", 25, "2", "25", {"View", "Prev", "Search", "New"}},
      {"Prev", "2", "25", 25, "1", "25", {"View", "Next", "Search", "New"}},
      {"Prev", "1", "25", 25, "1", "25", {"View", "Next", "Search", "New"}},
      {"Next", "2", "20", 10, "3", "20", {"View", "Prev", "Search", "New"}},
      {"Search Now", "", "0", 0, "1", "0", {"Next", "Search", "New"}},
      {"Search Now", "", "250", 50, "1", "100", {"View", "Search", "New"}},
      {"Search Now", "", "-5", 50, "1", "100", {"View", "Search", "New"}},
  };
  for (const auto& c : cases) {
    // Names the failing case in the message, for example Next 1/25.
    const std::string where = c.action + " " + c.page + "/" + c.size;
    ASSERT_EQ(Results(c.action, c.page, c.size), 0u) << where;
    EXPECT_EQ(RowCount(page_), c.rows) << where;
    EXPECT_TRUE(Has(page_, HiddenField("vokBannerAd_ResultsPage", c.pageShown))) << where;
    EXPECT_TRUE(Has(page_, HiddenField("vokBannerAd_ResultsPerPage", c.sizeCarried))) << where;
    std::vector<std::string> expected = c.firstBar;
    for (const char* word : {"Delete All", "Import", "Export"}) expected.push_back(word);
    EXPECT_EQ(Buttons(page_), expected) << where;
  }
  // Page 2 at 25 a page starts with the 26th ad, which is Ad 25 because the names count from zero.
  // The end of the cell is part of the searched text, so a longer name cannot match.
  ASSERT_EQ(Results("Next", "1", "25"), 0u);
  EXPECT_TRUE(Has(page_, "&nbsp;Ad 25</td>"));
  EXPECT_FALSE(Has(page_, "&nbsp;Ad 24</td>"));
}

// Three ads fill one page of 25, so Next from page 5 asks for a page that does not exist. Only a
// result other than zero is required, not a particular code.
TEST_F(ResultsTest, APageBeyondTheSelectionFails) {
  AddAds(3);
  EXPECT_NE(Results("Next", "5", "25"), 0u);
}

// The results page carries the posted search in hidden fields, so that a later Next can post it
// again.
TEST_F(ResultsTest, CarriesTheSearchFormAlong) {
  AddAds(1);
  host_.tag_parameters["advancedSearch"] = "on";
  ASSERT_EQ(Run({{"vokBannerAd_Action", "Search Now"},
                 {"Client", "Say \"hi\""},
                 {"vokBannerAd_Not", "Group"},
                 {"vokBannerAd_Not", "Ad Name"},
                 {"vokBannerAd_Desc", "Group"},
                 {"vokBannerAd_OrderField1", "Group"},
                 {"vokBannerAd_OrderField3", "Ad Name"}}),
            0u);
  // One joined string fixes the order as well: the search value, the sort fields, Desc, Not and
  // then the page number, although the form posted Not before Desc. Both values of the repeated
  // Not are kept.
  EXPECT_TRUE(Has(page_, HiddenField("Client", "Say &quot;hi&quot;") +
                             HiddenField("vokBannerAd_OrderField1", "Group") +
                             HiddenField("vokBannerAd_OrderField3", "Ad Name") +
                             HiddenField("vokBannerAd_Desc", "Group") +
                             HiddenField("vokBannerAd_Not", "Group") +
                             HiddenField("vokBannerAd_Not", "Ad Name") +
                             HiddenField("vokBannerAd_ResultsPage", "1")));
  // The database holds an ad, but its client does not match. View is gone for lack of a row, while
  // Delete All and Export stay because the database itself is not empty.
  EXPECT_TRUE(Has(page_, "No records found."));
  EXPECT_EQ(Buttons(page_),
            (std::vector<std::string>{"Search", "New", "Delete All", "Import", "Export"}));

  // The advancedSearch parameter is still on, so the free text is the search. Next from page 0
  // shows page 1, and the ad matches because AddAds leaves its group at Sports.
  ASSERT_EQ(Run({{"vokBannerAd_Action", "Next"},
                 {"vokBannerAd_SearchString", "Group = 'Sports'"},
                 {"vokBannerAd_ResultsPage", "0"}}),
            0u);
  EXPECT_TRUE(Has(page_, HiddenField("vokBannerAd_SearchString", "Group = 'Sports'")));
  EXPECT_EQ(RowCount(page_), 1u);
}

TEST_F(ResultsTest, CellsAreEncodedThenShortened) {
  Ad ad;
  // These 25 characters just fit the limit and are shown whole.
  ad.client = "Exactly twenty-five chars";
  // At 30 characters this is cut to its first 22, which makes 25 again with the three dots.
  ad.salesMethod = "A sales method of thirty chars";
  // The 16 characters grow to 28 when encoded, so this value is cut after 22 although its raw text
  // would have fitted.
  ad.html = "<b>bold text</b>";
  ad.projectedHits = -7;
  const std::uint32_t id = AddAd(ad);
  ASSERT_EQ(Results("Search Now", "", ""), 0u);
  // Compared as one string up to the projected hits, which also fixes the column order and the
  // alignment: text to the left, the flag and the number centred.
  const std::string row =
      "\r\n<tr><td align=\"center\"><input type=\"radio\" name=\"vokBannerAd_RecordID\" value=\"" +
      std::to_string(id) +
      "\"></td><td align=\"left\">&nbsp;Sports</td><td align=\"left\">&nbsp;Exactly "
      "twenty-five chars</td><td align=\"left\">&nbsp;Ad</td><td align=\"center\">True</td><td "
      "align=\"left\">&nbsp;A sales method of thir...</td><td align=\"center\">-7</td>";
  EXPECT_TRUE(Has(page_, row)) << page_;
  EXPECT_TRUE(Has(page_, "<td align=\"left\">&nbsp;&lt;b&gt;bold text&lt;...</td>"));
  EXPECT_TRUE(Has(page_, "<th>&nbsp;</th><th>Group</th><th>Client</th>"));
}

// DefineFields supplies fields but no records. In this state the page has neither a form nor the
// notice that the search page shows, and offers only the two ways of getting records in.
TEST_F(AdminPagesTest, ResultsOfAnEmptyDatabaseHaveNoForm) {
  DefineFields();
  ASSERT_EQ(Run({{"vokBannerAd_Action", "Search Now"}}), 0u);
  EXPECT_FALSE(Has(page_, "<form"));
  EXPECT_FALSE(Has(page_, kNoRecords));
  EXPECT_EQ(Buttons(page_), (std::vector<std::string>{"New", "Import"}));
}

// Adds nothing to the fixture; it groups the tests of the record and new record pages under one
// suite name.
class RecordTest : public AdminPagesTest {};

TEST_F(RecordTest, ShowsTheRecordWithEncodedValues) {
  Ad ad;
  // Unencoded, the quotes would end the value attribute and the brackets would open a tag.
  ad.group = "Say \"hi\" <b>";
  // Lower case, yet the CT choice must come out checked below, so the page has to compare the
  // method without regard to case.
  ad.salesMethod = "ct";
  ad.projectedHits = 1500;
  ad.projectedClicks = 40;
  ad.startDate = DayNumberFromDate(3, 5, 2024);
  // The end tag inside this value would close the text area early if it were written unencoded.
  ad.html = "</textarea><script>alert(1)</script> & more";
  const std::uint32_t id = AddAd(ad);
  host_.tag_parameters["headerColor"] = "red";
  ASSERT_EQ(Run({{"vokBannerAd_Action", "View"}, {"vokBannerAd_RecordID", std::to_string(id)}}),
            0u);
  EXPECT_TRUE(Has(page_,
                  "<tr><td bgcolor=\"red\" align=\"right\"> Group: </td><td "
                  "colspan=\"5\"><input type=\"text\" size=\"30\" name=\"Group\" "
                  "value=\"Say &quot;hi&quot; &lt;b&gt;\"></td></tr>"));
  EXPECT_TRUE(Has(page_,
                  "<input type=\"radio\" name=\"Active\" value=\"true\" checked>True"
                  "<input type=\"radio\" name=\"Active\" value=\"false\">False"));
  EXPECT_TRUE(Has(page_,
                  "<input type=\"radio\" name=\"Sales Method\" value=\"IMP\">Impressions"
                  "<input type=\"radio\" name=\"Sales Method\" value=\"CT\" checked>Click "
                  "Thrus"));
  // Sold by clicks: the clicks are shown and the hits travel hidden.
  EXPECT_TRUE(Has(page_,
                  "> Projected Clicks: </td><td colspan=\"5\"><input type=\"text\" "
                  "size=\"30\" name=\"Projected Clicks\" value=\"40\"></td></tr><input "
                  "type=\"hidden\" name=\"Projected Hits\" value=\"1500\">"));
  EXPECT_TRUE(Has(page_,
                  "<tr><td bgcolor=\"red\" align=\"right\"> Start Month: </td><td><input "
                  "type=\"text\" size=\"2\" maxlength=\"2\" name=\"vokBannerAd_StartMonth\" "
                  "value=\"03\"></td><td bgcolor=\"red\" align=\"right\"> Start Day: "
                  "</td><td><input type=\"text\" size=\"2\" maxlength=\"2\" "
                  "name=\"vokBannerAd_StartDay\" value=\"05\"></td><td bgcolor=\"red\" "
                  "align=\"right\"> Start Year: </td><td><input type=\"text\" size=\"4\" "
                  "maxlength=\"4\" name=\"vokBannerAd_StartYear\" "
                  "value=\"2024\"></td></td></tr>"));
  // An ad without an end date shows 0 here, while the new record page leaves its date boxes
  // without a value.
  EXPECT_TRUE(Has(page_, "name=\"vokBannerAd_EndMonth\" value=\"0\">"));
  EXPECT_TRUE(Has(page_,
                  "<textarea rows=\"10\" cols=\"30\" wrap=\"soft\" name=\"HTML "
                  "Code\">&lt;/textarea&gt;&lt;script&gt;alert(1)&lt;/script&gt; &amp; "
                  "more</textarea>"));
  // The hidden ID is what lets a later Save find the record; the round trip in the next test
  // relies on it.
  EXPECT_TRUE(Has(page_, RecordIdField(id)));
  EXPECT_EQ(Buttons(page_),
            (std::vector<std::string>{"Search", "First", "&lt;&lt;", "&gt;&gt;", "Save", "New",
                                      "Delete", "Delete All", "Import", "Export"}));
  // Joined buttons fix not only the colours but also that the buttons stand directly next to each
  // other.
  EXPECT_TRUE(Has(page_, Button("#0000ff", "&gt;&gt;") + Button("#ffcc33", "Save")));
  EXPECT_TRUE(Has(page_, Button("#ff0000", "Delete") + Button("#ff0000", "Delete All") +
                             Button("#ff9900", "Import")));
}

// Round trip: the values are read back from the page as a form and posted again untouched, so a
// mistake in encoding or decoding shows up as a changed field.
TEST_F(RecordTest, SavingThePageUnchangedKeepsEveryValue) {
  Ad ad;
  ad.group = "Q\"uo<te>&";
  ad.client = "O'Brien";
  ad.salesMethod = "CT";
  ad.projectedHits = 1500;
  ad.projectedClicks = 40;
  ad.startDate = DayNumberFromDate(12, 31, 2024);
  ad.endDate = DayNumberFromDate(1, 2, 2025);
  // Contains an ampersand that is already encoded. It must come back just like this and not be
  // decoded once more.
  ad.html = "<a href=\"x?a=1&amp;b=2\">\"go\"</a></textarea>";
  ad.impressions = 12;
  ad.clickThrus = 3;
  const std::uint32_t id = AddAd(ad);
  ASSERT_EQ(Run({{"vokBannerAd_Action", "View"}, {"vokBannerAd_RecordID", std::to_string(id)}}),
            0u);
  // The page's own fields bring the record ID and the hidden projected hits along, so only the
  // action has to be added.
  Arguments form = FormValues(page_);
  form.emplace_back("vokBannerAd_Action", "Save");
  ASSERT_EQ(Run(form), 0u);
  const Ad saved = ReadAd(id);
  EXPECT_EQ(saved.group, ad.group);
  EXPECT_EQ(saved.client, ad.client);
  EXPECT_EQ(saved.html, ad.html);
  EXPECT_EQ(saved.salesMethod, "CT");
  EXPECT_EQ(saved.projectedHits, 1500);
  EXPECT_EQ(saved.projectedClicks, 40);
  EXPECT_EQ(saved.startDate, ad.startDate);
  EXPECT_EQ(saved.endDate, ad.endDate);
  // A save must not reset the counts of the record.
  EXPECT_EQ(saved.impressions, 12);
  EXPECT_EQ(saved.clickThrus, 3);
  EXPECT_TRUE(saved.active);
}

// Numbers are read from the front of the text and cut towards zero: 12.9 gives 12, -3.7x gives -3
// despite its leading space, and abc gives 0. 1e12 is held at the largest signed 32-bit value. 29
// February 2023 does not exist and becomes 1 March, and a date of three zeros is stored as 0, like
// one not posted.
TEST_F(RecordTest, SaveReadsFlagsNumbersAndDates) {
  const std::uint32_t id = AddAd({});
  const std::string record = std::to_string(id);
  const struct {
    Arguments form;
    bool active;
    std::int32_t hits, start;
  } cases[] = {
      {{{"Active", "FALSE"}, {"Projected Hits", "12.9"}}, false, 12, 0},
      {{{"Active", "true"}, {"Projected Hits", " -3.7x"}}, true, -3, 0},
      {{{"Projected Hits", "abc"},
        {"vokBannerAd_StartMonth", "0"},
        {"vokBannerAd_StartDay", "0"},
        {"vokBannerAd_StartYear", "0"}},
       true,
       0,
       0},
      {{{"Projected Hits", "1e12"},
        {"vokBannerAd_StartMonth", "2"},
        {"vokBannerAd_StartDay", "29"},
        {"vokBannerAd_StartYear", "2023"}},
       true,
       2147483647,
       DayNumberFromDate(3, 1, 2023)},
  };
  // The cases save the same record in turn, so each starts from what the one before stored. The
  // last two post no Active and expect true, which the second case has already stored.
  for (const auto& c : cases) {
    Arguments form = c.form;
    form.emplace_back("vokBannerAd_Action", "Save");
    form.emplace_back("vokBannerAd_RecordID", record);
    ASSERT_EQ(Run(form), 0u);
    const Ad saved = ReadAd(id);
    EXPECT_EQ(saved.active, c.active);
    EXPECT_EQ(saved.projectedHits, c.hits);
    EXPECT_EQ(saved.startDate, c.start);
    // No case posts a Group, and saving then stores it empty instead of keeping the Sports the ad
    // was added with.
    EXPECT_EQ(saved.group, "");
  }
}

// A refused date must stop the save as a whole. 31 April is an error, unlike the 29 February of
// the test before, which rolls over.
TEST_F(RecordTest, AWrongDateStoresNothing) {
  const std::uint32_t id = AddAd({});
  EXPECT_EQ(Run({{"vokBannerAd_Action", "Save"},
                 {"vokBannerAd_RecordID", std::to_string(id)},
                 {"Group", "Changed"},
                 {"vokBannerAd_EndMonth", "4"},
                 {"vokBannerAd_EndDay", "31"},
                 {"vokBannerAd_EndYear", "2024"}}),
            static_cast<VOKCode>(kVOKResultGeneral));
  EXPECT_EQ(ReportTitles(), std::vector<std::string>{"The specified numeric day was invalid."});
  EXPECT_EQ(page_, "");
  // The Group posted together with the bad date was not stored either.
  EXPECT_EQ(ReadAd(id).group, "Sports");

  // Adding refuses a wrong date too: month 13 gives an error, and the count stays at the one
  // record added above.
  EXPECT_EQ(Run({{"vokBannerAd_Action", "Submit Record"},
                 {"vokBannerAd_StartMonth", "13"},
                 {"vokBannerAd_StartDay", "1"},
                 {"vokBannerAd_StartYear", "2024"}}),
            static_cast<VOKCode>(kVOKResultGeneral));
  EXPECT_EQ(ReportTitles(), std::vector<std::string>{"The specified numeric month was invalid."});
  EXPECT_EQ(RecordIds().size(), 1u);
}

TEST_F(RecordTest, NewRecordsAreActiveAndNextInBothRotations) {
  // Without fields the page would show a notice in place of the form.
  DefineFields();
  ASSERT_EQ(Run({{"vokBannerAd_Action", "New"}}), 0u);
  // The message belongs to the page that follows a submit, not to the first visit.
  EXPECT_FALSE(Has(page_, "Record successfully added."));
  EXPECT_TRUE(Has(page_,
                  "<input type=\"radio\" name=\"Sales Method\" value=\"IMP\" "
                  "checked>Impressions<input type=\"radio\" name=\"Sales Method\" "
                  "value=\"CT\">Click Thrus"));
  EXPECT_TRUE(Has(page_,
                  "> Start Month: </td><td><input type=\"text\" size=\"2\" "
                  "maxlength=\"2\" name=\"vokBannerAd_StartMonth\"></td>"));
  EXPECT_FALSE(Has(page_, "name=\"Active\""));
  // With no records yet there is nothing to search, delete or export; those buttons appear after
  // the submit below.
  EXPECT_EQ(Buttons(page_), (std::vector<std::string>{"Submit Record", "Import"}));

  ASSERT_EQ(Run({{"vokBannerAd_Action", "Submit Record"},
                 {"Group", "News"},
                 {"Sales Method", "CT"},
                 {"Projected Clicks", "25"},
                 {"HTML Code", "<p>\"x\"</p>"}}),
            0u);
  EXPECT_TRUE(Has(page_, "<p><strong>Record successfully added.\r\n<br>Enter the new record"));
  EXPECT_EQ(Buttons(page_), (std::vector<std::string>{"Submit Record", "Search", "First",
                                                      "Delete All", "Import", "Export"}));
  const std::vector<std::uint32_t> ids = RecordIds();
  // Ends the test if no record was added, because ids[0] would then read past the end.
  ASSERT_EQ(ids.size(), 1u);
  const Ad added = ReadAd(ids[0]);
  EXPECT_EQ(added.group, "News");
  EXPECT_EQ(added.salesMethod, "CT");
  EXPECT_EQ(added.projectedClicks, 25);
  EXPECT_EQ(added.html, "<p>\"x\"</p>");
  // Dates that were not posted are stored as zero.
  EXPECT_EQ(added.startDate, 0);
  EXPECT_EQ(added.endDate, 0);
  // None of these three was posted; adding a record sets them by itself.
  EXPECT_TRUE(added.active);
  EXPECT_TRUE(added.next);
  EXPECT_TRUE(added.nextAll);
}

// DefineFields is not called here, so the database has no fields and the page can only say so.
TEST_F(RecordTest, NewRecordPageOfADatabaseWithoutFields) {
  ASSERT_EQ(Run({{"vokBannerAd_Action", "New"}}), 0u);
  EXPECT_TRUE(Has(page_,
                  "<td align=\"left\">\r\n<dl><dd><em>There are no fields in the "
                  "&quot;__VOKDB__Banner_Ads__&quot; database.</em></dl>\r\n</td></tr>"
                  "</table>"));
  EXPECT_FALSE(Has(page_, "<form"));
}

// Starts each test with three ads. Deleting takes two requests, a question and then the confirmed
// action, and the tests cover both.
class DeleteTest : public AdminPagesTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) ids_.push_back(AddAd({}));
  }
  // Posts the second request of a deletion, the one the question page leads to. A null
  // confirmation leaves the argument out, which is a different case from posting an answer other
  // than Yes.
  VOKCode DeleteRecord(std::uint32_t id, const char* confirmation) {
    Arguments form = {{"vokBannerAd_Action", "DeleteRecord"},
                      {"vokBannerAd_RecordID", std::to_string(id)}};
    if (confirmation != nullptr) form.emplace_back("vokBannerAd_Confirmation", confirmation);
    return Run(form);
  }
  // IDs in the order of adding, which the tests expect RecordIds to return as well.
  std::vector<std::uint32_t> ids_;
};

TEST_F(DeleteTest, AsksBeforeDeleting) {
  // The question page echoes the posted ID in encoded form and does not look it up, so even this
  // text gets a page.
  ASSERT_EQ(Run({{"vokBannerAd_Action", "Delete"}, {"vokBannerAd_RecordID", "7\""}}), 0u);
  EXPECT_TRUE(Has(page_, "Records (__VOKDB__Banner_Ads__)</font>"));
  // The form posts DeleteRecord, not Delete, which leads to the second request. Both buttons share
  // one name, so the value alone tells Yes from No.
  EXPECT_TRUE(Has(page_, "\r\n<p><dd>Are you sure you want to delete this record?</dl>" +
                             HiddenField("vokBannerAd_Name", "__VOKDB__Banner_Ads__") +
                             HiddenField("vokBannerAd_RecordID", "7&quot;") +
                             HiddenField("vokBannerAd_Action", "DeleteRecord") +
                             "\r\n<p><input type=\"submit\" name=\"vokBannerAd_Confirmation\" "
                             "value=\"Yes\">\r\n<input type=\"submit\" "
                             "name=\"vokBannerAd_Confirmation\" value=\"No\">\r\n</form>"));

  // Without an ID there is nothing to ask about, and the run ends in an error with no page.
  EXPECT_EQ(Run({{"vokBannerAd_Action", "Delete"}}), static_cast<VOKCode>(kVOKResultNotFound));
  EXPECT_EQ(ReportTitles(), std::vector<std::string>{"A record ID was not provided."});
  EXPECT_EQ(page_, "");

  ASSERT_EQ(Run({{"vokBannerAd_Action", "Delete All"}}), 0u);
  EXPECT_TRUE(Has(page_, "Are you sure you want to delete all records?</dl>" +
                             HiddenField("vokBannerAd_Name", "__VOKDB__Banner_Ads__") +
                             HiddenField("vokBannerAd_Action", "DeleteAllRecords")));
}

TEST_F(DeleteTest, DeletesOnlyOnAnExactYes) {
  // The comparison minds case, so a lower-case yes counts as a refusal, just as No and a missing
  // answer do. All three show the record again and leave it in place.
  ASSERT_EQ(DeleteRecord(ids_[1], "yes"), 0u);
  EXPECT_TRUE(Has(page_, RecordIdField(ids_[1])));
  ASSERT_EQ(DeleteRecord(ids_[1], "No"), 0u);
  EXPECT_TRUE(Has(page_, RecordIdField(ids_[1])));
  ASSERT_EQ(DeleteRecord(ids_[1], nullptr), 0u);
  EXPECT_TRUE(Has(page_, "Make any changes"));
  EXPECT_EQ(RecordIds(), ids_);

  // The record after the deleted one is shown, or the one before it when
  // the last was deleted.
  ASSERT_EQ(DeleteRecord(ids_[1], "Yes"), 0u);
  EXPECT_TRUE(Has(page_, RecordIdField(ids_[2])));
  ASSERT_EQ(DeleteRecord(ids_[2], "Yes"), 0u);
  EXPECT_TRUE(Has(page_, RecordIdField(ids_[0])));
  EXPECT_TRUE(Has(page_, "\r\n1 Record Available"));
  // With no record left to show, the search page takes over and states that the database is empty.
  ASSERT_EQ(DeleteRecord(ids_[0], "Yes"), 0u);
  EXPECT_TRUE(Has(page_, "Record Search ("));
  EXPECT_TRUE(Has(page_, kNoRecords));
  EXPECT_TRUE(RecordIds().empty());
}

TEST_F(DeleteTest, AFailedEraseIsReportedAndLogged) {
  // Makes the erase call answer with a storage error. That code must reach the caller unchanged,
  // and the same title goes to both the report and the log.
  AnswerDatabase(kVOKDbEraseRecord, kVOKHostStorageError);
  EXPECT_EQ(DeleteRecord(ids_[0], "Yes"), static_cast<VOKCode>(kVOKHostStorageError));
  const std::string title =
      "The database system was unable to delete a record from the "
      "&quot;__VOKDB__Banner_Ads__&quot; database.";
  EXPECT_EQ(ReportTitles(), std::vector<std::string>{title});
  ASSERT_EQ(host_.log_lines().size(), 1u);
  EXPECT_TRUE(Has(host_.log_lines()[0], title));
  EXPECT_EQ(page_, "");
}

TEST_F(DeleteTest, DeletesAllOnAnExactYes) {
  // Both answers lead back to the search page with all three ads kept; upper case does not count
  // as Yes.
  for (const char* answer : {"No", "YES"}) {
    ASSERT_EQ(
        Run({{"vokBannerAd_Action", "DeleteAllRecords"}, {"vokBannerAd_Confirmation", answer}}),
        0u);
    EXPECT_TRUE(Has(page_, "Record Search (")) << answer;
    EXPECT_EQ(RecordIds().size(), 3u) << answer;
  }
  ASSERT_EQ(Run({{"vokBannerAd_Action", "DeleteAllRecords"}, {"vokBannerAd_Confirmation", "Yes"}}),
            0u);
  EXPECT_TRUE(Has(page_, kNoRecords));
  EXPECT_TRUE(RecordIds().empty());
}

TEST_F(DeleteTest, AFailedDeleteAllIsTheResult) {
  // The error of the erase-all call becomes the result of the run, and no page is written.
  AnswerDatabase(kVOKDbEraseAllRecords, kVOKHostStorageError);
  EXPECT_EQ(Run({{"vokBannerAd_Action", "DeleteAllRecords"}, {"vokBannerAd_Confirmation", "Yes"}}),
            static_cast<VOKCode>(kVOKHostStorageError));
  EXPECT_EQ(page_, "");
}

}  // namespace
}  // namespace admin_test
