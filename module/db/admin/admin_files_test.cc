// Tests of the export, import and count pages and of exporting to and
// importing from files in the host's files folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "db/admin/admin_test_support.h"

namespace admin_test {
namespace {

// The titles are compared whole, so the quotes around the database name stand here in their
// encoded form, exactly as they are reported.
constexpr char kExportFailed[] =
    "The database system was unable to export records from the &quot;__VOKDB__Banner_Ads__&quot; "
    "database.";
constexpr char kImportFailed[] =
    "The database system was unable to import to the &quot;__VOKDB__Banner_Ads__&quot; database.";
// The header row of an export with no positions given: the 14 field names in field order. The
// other expected headers are this list with fields moved or left out, so a change to the field
// order means changing them all.
constexpr char kAllFields[] =
    "Group,Client,Ad Name,Active,Sales Method,Projected Hits,Projected Clicks,Start Date,End "
    "Date,HTML Code,Impressions,Click Thrus,Next,Next All";

// Every test on this fixture starts with two records, which is why the page, import and refusal
// tests expect a count of 2 or two record ids.
class FilesTest : public AdminPagesTest {
 protected:
  void SetUp() override {
    Ad ad;
    // Quotes and a comma inside a value are the characters a comma-separated file must protect, so
    // this ad shows whether a value survives export and import.
    ad.html = "<a href=\"x\">\"quoted\", with comma</a>";
    AddAd(ad);
    // Only the name is changed between the two calls, so the name is what identifies the second
    // record in the round trip.
    ad.name = "Other";
    AddAd(ad);
  }
  // Takes the positions by value and appends the action and the file name to that copy, so the
  // case tables stay unchanged. The result is that of the whole page run, not just of the
  // database's export.
  VOKCode Export(const std::string& fileName, Arguments positions = {}) {
    positions.emplace_back("vokBannerAd_Action", "Export Now");
    positions.emplace_back("vokBannerAd_ExportFilename", fileName);
    return Run(positions);
  }
  // The header row of an exported file.
  std::string HeaderOf(const std::string& fileName) {
    // If the export wrote no file, the stream fails to open, getline reads nothing and the header
    // comes back empty, so the comparison fails instead of the test crashing.
    std::ifstream file(files_ / fileName);
    std::string line;
    std::getline(file, line);
    // getline removes only the "\n", so a row ended by "\r\n" still has its "\r". The check for an
    // empty line must come first, because back() on an empty string is undefined.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
};

TEST_F(FilesTest, PagesAskForAFileName) {
  ASSERT_EQ(Run({{"vokBannerAd_Action", "Export"}}), 0u);
  EXPECT_TRUE(Has(page_,
                  "<table border=\"0\" align=\"center\"><tr><td align=\"center\">\r\n<p>"
                  "<strong>Enter the name of the export destination file and press the "
                  "&quot;Export Now&quot; button:</strong>"));
  EXPECT_TRUE(Has(page_,
                  "\r\n<p><table><tr><td align=\"right\"> Filename: </td><td "
                  "align=\"left\"><input type=\"text\" "
                  "name=\"vokBannerAd_ExportFilename\"></td></tr></table>\r\n<p><table"));
  // The whole list is compared, so both the order of the buttons and the absence of others, such
  // as "Delete All", are checked.
  EXPECT_EQ(Buttons(page_), (std::vector<std::string>{"Export Now", "Search", "First", "New"}));
  EXPECT_FALSE(Has(page_, "vokBannerAd_Name"));

  ASSERT_EQ(Run({{"vokBannerAd_Action", "Import"}}), 0u);
  EXPECT_TRUE(Has(page_,
                  "\r\n<p>Enter the name of the import file and press the &quot;Import "
                  "Now&quot; button:"));
  EXPECT_EQ(Buttons(page_), (std::vector<std::string>{"Import Now", "Search", "First", "New"}));

  ASSERT_EQ(Run({{"vokBannerAd_Action", "Count"}}), 0u);
  EXPECT_TRUE(Has(page_,
                  "<font size=\"+2\">Records (__VOKDB__Banner_Ads__)</font>\r\n</td></tr>"
                  "\r\n</table>"));
  // "Available" is written only with the record count cell of the page head. The count page leaves
  // that cell out and gives the number in its body.
  EXPECT_FALSE(Has(page_, "Available"));
  EXPECT_TRUE(Has(page_,
                  "\r\n<p>There are <b>2</b> records in the "
                  "&quot;__VOKDB__Banner_Ads__&quot; database.\r\n<p>\r\n<input "
                  "type=\"hidden\" name=\"vokBannerAd_Name\" "
                  "value=\"__VOKDB__Banner_Ads__\">\r\n<input type=\"hidden\" "
                  "name=\"vokBannerAd_RecordCount\" value=\"2\">"));
  EXPECT_EQ(Buttons(page_),
            (std::vector<std::string>{"Search", "First", "New", "Delete All", "Import", "Export"}));
}

// Uses the base fixture, because the set-up of FilesTest would add records. With fields but no
// records there is nothing to export, so "Export Now" is missing, while "Import Now" stays as a
// way to fill the database.
TEST_F(AdminPagesTest, FilePagesOfAnEmptyDatabase) {
  DefineFields();
  ASSERT_EQ(Run({{"vokBannerAd_Action", "Export"}}), 0u);
  EXPECT_EQ(Buttons(page_), std::vector<std::string>{"New"});
  ASSERT_EQ(Run({{"vokBannerAd_Action", "Import"}}), 0u);
  EXPECT_EQ(Buttons(page_), (std::vector<std::string>{"Import Now", "New"}));
}

TEST_F(FilesTest, ExportsInTheChosenColumnOrder) {
  // Each position is posted under the field's name followed by "Pos". Numbered fields come first
  // in ascending order and the rest follow in field order: Ad Name 1 and Group " 2 " give Ad Name,
  // Group, Client and so on. Text with an x in either case leaves the field out, and -1 puts Group
  // last. A field that loses a shared position is dropped, not moved: with Client and Ad Name both
  // at 5, Ad Name is missing from the header.
  const struct {
    Arguments positions;
    std::string header;
  } cases[] = {
      {{}, kAllFields},
      {{{"Ad NamePos", "1"}, {"GroupPos", " 2 "}},
       "Ad Name,Group,Client,Active,Sales Method,Projected Hits,Projected Clicks,Start Date,End "
       "Date,HTML Code,Impressions,Click Thrus,Next,Next All"},
      {{{"HTML CodePos", "x"}, {"ActivePos", "leave out: X"}},
       "Group,Client,Ad Name,Sales Method,Projected Hits,Projected Clicks,Start Date,End "
       "Date,Impressions,Click Thrus,Next,Next All"},
      // The same position twice: the field earlier in field order keeps it.
      {{{"ClientPos", "5"}, {"Ad NamePos", "5"}, {"GroupPos", "-1"}},
       "Client,Active,Sales Method,Projected Hits,Projected Clicks,Start Date,End Date,HTML "
       "Code,Impressions,Click Thrus,Next,Next All,Group"},
      // 1000 is the first automatic position, taken by Group here.
      {{{"Next AllPos", "1000"}},
       "Group,Client,Ad Name,Active,Sales Method,Projected Hits,Projected Clicks,Start Date,End "
       "Date,HTML Code,Impressions,Click Thrus,Next"},
  };
  int serial = 0;
  for (const auto& c : cases) {
    // A new file name for each case keeps a header written by an earlier case from satisfying a
    // later one.
    const std::string name = "ads" + std::to_string(serial++) + ".csv";
    ASSERT_EQ(Export(name, c.positions), 0u) << name;
    // A successful export leads on to the search page, whose title this is.
    EXPECT_TRUE(Has(page_, "Record Search (")) << name;
    EXPECT_EQ(HeaderOf(name), c.header) << name;
  }
}

TEST_F(FilesTest, ExportDeleteAllAndImportGiveTheRecordsBack) {
  // The name is posted with blanks and a tab around it but imported below as plain "all.csv", so
  // the import succeeds only if the export trimmed it.
  ASSERT_EQ(Export("  all.csv \t"), 0u);
  ASSERT_EQ(Run({{"vokBannerAd_Action", "DeleteAllRecords"}, {"vokBannerAd_Confirmation", "Yes"}}),
            0u);
  // The database must be empty at this point, otherwise the two records found after the import
  // could be the old ones.
  ASSERT_TRUE(RecordIds().empty());
  ASSERT_EQ(Run({{"vokBannerAd_Action", "Import Now"}, {"vokBannerAd_ImportFilename", "all.csv"}}),
            0u);
  EXPECT_TRUE(Has(page_, "\r\n2 Records Available"));
  // The ids are read anew, since the test does not expect the imported records to keep their
  // former ones. Their order does matter: the first must be the ad with the quoted HTML, the
  // second "Other".
  const std::vector<std::uint32_t> ids = RecordIds();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ReadAd(ids[0]).html, "<a href=\"x\">\"quoted\", with comma</a>");
  EXPECT_EQ(ReadAd(ids[1]).name, "Other");
}

TEST_F(FilesTest, MissingAndEmptyFileNamesAreReported) {
  // Two failures are told apart: an argument that was not posted gives kVOKResultNotFound, while
  // one posted with only white space gives kVOKResultInvalid.
  const struct {
    Arguments form;
    VOKCode result;
    std::string title;
  } cases[] = {
      {{{"vokBannerAd_Action", "Export Now"}},
       kVOKResultNotFound,
       "The database system was unable to find the filename to be used when exporting records."},
      {{{"vokBannerAd_Action", "Export Now"}, {"vokBannerAd_ExportFilename", " \t\r\n "}},
       kVOKResultInvalid,
       "The database system was unable to export records due to an empty export filename."},
      {{{"vokBannerAd_Action", "Import Now"}},
       kVOKResultNotFound,
       "The database system was unable to find the filename to be used when importing records."},
      {{{"vokBannerAd_Action", "Import Now"}, {"vokBannerAd_ImportFilename", "   "}},
       kVOKResultInvalid,
       "The database system was unable to import records due to an empty import filename."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.form), c.result) << c.title;
    // Comparing with a list of one title also checks that a failure is reported once and that
    // reports of earlier cases are not carried over.
    EXPECT_EQ(ReportTitles(), std::vector<std::string>{c.title});
    EXPECT_EQ(page_, "");
  }
}

TEST_F(FilesTest, PathsOutsideTheFilesFolderAreRefused) {
  // One level above the files folder, which is where "../outside.csv" would lead if it were joined
  // to that folder unchecked.
  const std::filesystem::path outside = files_.parent_path() / "outside.csv";
  EXPECT_NE(Export("../outside.csv"), 0u);
  EXPECT_EQ(ReportTitles(), std::vector<std::string>{kExportFailed});
  ASSERT_EQ(host_.log_lines().size(), 1u);
  EXPECT_TRUE(Has(host_.log_lines()[0], kExportFailed));
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(page_, "");

  // A file there with records to import is not read.
  ASSERT_EQ(Export("inside.csv"), 0u);
  // The copy is a proper export that could be imported from inside the folder, so the failure
  // below comes from where the file lies and not from what it holds.
  std::filesystem::copy_file(files_ / "inside.csv", outside);
  EXPECT_NE(
      Run({{"vokBannerAd_Action", "Import Now"}, {"vokBannerAd_ImportFilename", "../outside.csv"}}),
      0u);
  EXPECT_EQ(ReportTitles(), std::vector<std::string>{kImportFailed});
  EXPECT_EQ(RecordIds().size(), 2u);

  // A folder is no file to write.
  std::filesystem::create_directory(files_ / "folder");
  EXPECT_EQ(Export("folder"), static_cast<VOKCode>(kVOKResultInvalid));
  EXPECT_EQ(ReportTitles(), std::vector<std::string>{kExportFailed});
}

TEST_F(FilesTest, AnExportNotEndedByTheEndOfTheRecordsIsAFailure) {
  // Makes the database answer the export with 0, the plain success code, instead of the code for
  // the end of the records with which a complete export finishes.
  AnswerDatabase(kVOKDbExportRecords, 0);
  // The failure shows only in the report: the run still returns 0 and the search page follows.
  EXPECT_EQ(Export("ads.csv"), 0u);
  EXPECT_EQ(ReportTitles(), std::vector<std::string>{kExportFailed});
  EXPECT_TRUE(Has(page_, "Record Search ("));
}

TEST_F(FilesTest, FailureTitlesEncodeTheDatabaseName) {
  // The name holds all four characters that need encoding here: <, >, the double quote and &.
  AnswerDatabaseName("<b>\"Ads\" & co</b>");
  // The header names a field the database does not have, so the import finds and opens the file
  // but fails on its contents.
  std::ofstream(files_ / "bad.csv") << "Unknown Field\r\nvalue\r\n";
  const std::string name = "&lt;b&gt;&quot;Ads&quot; &amp; co&lt;/b&gt;";
  const std::pair<Arguments, std::string> cases[] = {
      {{{"vokBannerAd_Action", "Export Now"}, {"vokBannerAd_ExportFilename", "../out.csv"}},
       "The database system was unable to export records from the &quot;" + name +
           "&quot; database."},
      {{{"vokBannerAd_Action", "Import Now"}, {"vokBannerAd_ImportFilename", "bad.csv"}},
       "The database system was unable to import to the &quot;" + name + "&quot; database."},
  };
  for (const auto& [form, title] : cases) {
    EXPECT_NE(Run(form), 0u);
    EXPECT_EQ(ReportTitles(), std::vector<std::string>{title});
  }
}

TEST_F(FilesTest, AFailedImportIsReported) {
  std::ofstream(files_ / "bad.csv") << "Unknown Field\r\nvalue\r\n";
  EXPECT_NE(Run({{"vokBannerAd_Action", "Import Now"}, {"vokBannerAd_ImportFilename", "bad.csv"}}),
            0u);
  EXPECT_EQ(ReportTitles(), std::vector<std::string>{kImportFailed});
  // Still the two records of the set-up: the failed import neither added nor removed any.
  EXPECT_EQ(RecordIds().size(), 2u);
}

}  // namespace
}  // namespace admin_test
