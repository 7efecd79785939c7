// Tests of the administration dispatcher: which page each action word
// leads to, letter case, unknown words, and the steps to the previous and
// next record.
#include <gtest/gtest.h>

#include <string>

#include "db/admin/admin_test_support.h"

namespace admin_test {
namespace {

// Posts argument lists through Run and checks the returned code together with fragments of the
// HTML left in page_. The constants and RecordIdField are markers that tell one page from another,
// so they must match the page writers' text to the letter, entities included. DispatchTest stores
// two ads before a test begins, and the stepping test relies on the order in which they were
// added. Requests inside one test share that data, so a later check also depends on what earlier
// requests did to the records.
constexpr char kSearchTitle[] = "<font size=\"+2\">Record Search (__VOKDB__Banner_Ads__):</font>";
constexpr char kRecordPrompt[] = "Make any changes and select the &quot;Save&quot; button:";
constexpr char kNewPrompt[] =
    "Enter the new record information and select the &quot;Submit Record&quot; button:";
constexpr char kResultsPrompt[] = "Select the record you wish to view:";

// The closing quote is part of the marker, so the one for record 1 does not match a page that
// shows record 12.
std::string RecordIdField(std::uint32_t id) {
  return "<input type=\"hidden\" name=\"vokBannerAd_RecordID\" value=\"" + std::to_string(id) +
         "\">";
}

class DispatchTest : public AdminPagesTest {
 protected:
  void SetUp() override {
    // One Ad object serves for both records, so they differ in their name and in the identifier
    // that AddAd returns.
    Ad ad;
    ad.name = "First";
    first_ = AddAd(ad);
    ad.name = "Second";
    second_ = AddAd(ad);
  }
  std::uint32_t first_ = 0;
  std::uint32_t second_ = 0;
};

// The empty list stands for a request without an action word, and the last three rows show that
// letter case is ignored. "Next" posts page 0 and "Prev" posts no page number, yet both must still
// reach a results page.
TEST_F(DispatchTest, EveryActionWordLeadsToItsPage) {
  const std::string id = std::to_string(first_);
  const struct {
    Arguments arguments;
    std::string marker;
  } cases[] = {
      {{}, kSearchTitle},
      {{{"vokBannerAd_Action", "Search"}}, kSearchTitle},
      {{{"vokBannerAd_Action", "First"}}, RecordIdField(first_)},
      {{{"vokBannerAd_Action", "New"}}, kNewPrompt},
      {{{"vokBannerAd_Action", "Delete"}, {"vokBannerAd_RecordID", id}},
       "Are you sure you want to delete this record?"},
      {{{"vokBannerAd_Action", "Delete All"}}, "Are you sure you want to delete all records?"},
      {{{"vokBannerAd_Action", "DeleteRecord"}, {"vokBannerAd_RecordID", id}}, kRecordPrompt},
      {{{"vokBannerAd_Action", "DeleteAllRecords"}}, kSearchTitle},
      {{{"vokBannerAd_Action", "Search Now"}}, kResultsPrompt},
      {{{"vokBannerAd_Action", "Next"}, {"vokBannerAd_ResultsPage", "0"}}, kResultsPrompt},
      {{{"vokBannerAd_Action", "Prev"}}, kResultsPrompt},
      {{{"vokBannerAd_Action", "View"}, {"vokBannerAd_RecordID", id}}, RecordIdField(first_)},
      {{{"vokBannerAd_Action", "View"}}, kSearchTitle},
      {{{"vokBannerAd_Action", "Import"}}, "Enter the name of the import file"},
      {{{"vokBannerAd_Action", "Export"}}, "Enter the name of the export destination file"},
      {{{"vokBannerAd_Action", "Count"}}, "There are <b>2</b> records"},
      {{{"vokBannerAd_Action", "search now"}}, kResultsPrompt},
      {{{"vokBannerAd_Action", "FIRST"}}, RecordIdField(first_)},
      {{{"vokBannerAd_Action", "cOUNT"}}, "There are <b>2</b> records"},
  };
  for (const auto& c : cases) {
    // The label is taken from the first pair, so a row has to list its action word first.
    const std::string word = c.arguments.empty() ? "(none)" : c.arguments[0].second;
    EXPECT_EQ(Run(c.arguments), 0u) << word;
    EXPECT_TRUE(Has(page_, c.marker)) << word << "\n" << page_;
    EXPECT_FALSE(Has(page_, "Unexpected state!")) << word;
  }
  // The rows that ask for a deletion post no confirmation, so both records must still be there
  // after the whole table has run.
  EXPECT_EQ(RecordIds().size(), 2u);
}

TEST_F(DispatchTest, TheHeaderColourIsEncodedOnEveryPageThatShowsIt) {
  // The value closes the attribute and opens a tag if it is copied as it stands, so the marker
  // below can match only when quotes and angle brackets were encoded.
  host_.tag_parameters["headerColor"] = "\"><script>alert(1)</script>";
  const Arguments pages[] = {
      {},
      {{"vokBannerAd_Action", "Search Now"}},
      {{"vokBannerAd_Action", "View"}, {"vokBannerAd_RecordID", std::to_string(first_)}},
      {{"vokBannerAd_Action", "New"}},
  };
  for (const Arguments& page : pages) {
    const std::string word = page.empty() ? "(none)" : page[0].second;
    EXPECT_EQ(Run(page), 0u) << word;
    EXPECT_TRUE(Has(page_, "bgcolor=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\"")) << word;
    EXPECT_FALSE(Has(page_, "<script>")) << word;
  }
}

TEST_F(DispatchTest, SaveAndSubmitRecordShowTheirPages) {
  ASSERT_EQ(Run({{"vokBannerAd_Action", "Save"},
                 {"vokBannerAd_RecordID", std::to_string(second_)},
                 {"Group", "News"}}),
            0u);
  // A save answers with the record it stored, and the value is then read back from the database
  // rather than from the page.
  EXPECT_TRUE(Has(page_, RecordIdField(second_)));
  EXPECT_EQ(ReadAd(second_).group, "News");

  ASSERT_EQ(Run({{"vokBannerAd_Action", "submit record"}, {"Group", "Weather"}}), 0u);
  EXPECT_TRUE(Has(page_, "Record successfully added.\r\n<br>"));
  // The two ads of SetUp and the new one.
  EXPECT_EQ(RecordIds().size(), 3u);
}

TEST_F(DispatchTest, UnknownWordWritesTheSearchPageAfterANote) {
  // Two of the words are near misses: a plural and a doubled space, which shows that words are
  // matched whole and that spaces are not collapsed.
  for (const char* word : {"Frobnicate", "DeleteRecords", "Search  Now"}) {
    EXPECT_EQ(Run({{"vokBannerAd_Action", word}}), 0u) << word;
    // Searching backwards from position 0 can match only at the start, so this demands that the
    // note comes before anything else on the page.
    EXPECT_EQ(page_.rfind("Unexpected state!\r\n<table", 0), 0u) << word;
    EXPECT_TRUE(Has(page_, kSearchTitle)) << word;
  }
}

TEST_F(DispatchTest, StepsBackAndForthWithArrowsOrEntities) {
  const std::string first = std::to_string(first_);
  const std::string second = std::to_string(second_);
  const struct {
    const char* word;
    std::string from;
    std::uint32_t shown;
  } cases[] = {
      {"<<", second, first_},
      {"&lt;&lt;", second, first_},
      {">>", first, second_},
      {"&gt;&gt;", first, second_},
      // At either end the move fails, and the record stays the one shown.
      {"<<", first, first_},
      {">>", second, second_},
  };
  for (const auto& c : cases) {
    // The code stays 0 at the ends too, so a move that finds no neighbour counts as a written page
    // and not as a failure.
    EXPECT_EQ(Run({{"vokBannerAd_Action", c.word}, {"vokBannerAd_RecordID", c.from}}), 0u)
        << c.word << " from " << c.from;
    EXPECT_TRUE(Has(page_, RecordIdField(c.shown))) << c.word << " from " << c.from;
  }
}

TEST_F(DispatchTest, AFailedStepEndsTheRequestWithoutAPage) {
  // No record has this identifier, so the step has nothing to move to.
  EXPECT_NE(Run({{"vokBannerAd_Action", ">>"}, {"vokBannerAd_RecordID", "999999"}}), 0u);
  EXPECT_EQ(page_, "");
  AnswerDatabase(kVOKDbExecuteSearch, kVOKHostSyntax);
  // The host's own code must come back unchanged, not merely some failure.
  EXPECT_EQ(Run({{"vokBannerAd_Action", "Search Now"}}), static_cast<VOKCode>(kVOKHostSyntax));
  EXPECT_EQ(page_, "");
}

// Uses the base fixture, so no ads are stored. DefineFields still sets up the fields, which leaves
// the missing records as the condition under test.
TEST_F(AdminPagesTest, FirstOnAnEmptyDatabaseFails) {
  DefineFields();
  EXPECT_NE(Run({{"vokBannerAd_Action", "First"}}), 0u);
  EXPECT_EQ(page_, "");
}

}  // namespace
}  // namespace admin_test
