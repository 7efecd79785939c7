// Tests of the statistics report.
#include <string>

#include "tags/bannerad/bannerad_test_support.h"

namespace bannerad_test {
namespace {

// The fixture adds nothing of its own: the ads, the tag calls and the host's error reports are
// reached through the base class.
class StatisticsTest : public BannerAdTest {};

// The client must be given already encoded, as it should appear in the page.
std::string Heading(const std::string& client) {
  return "<table>\r\n<tr><th>Banner Ad Statistics for " + client +
         "</th></tr>\r\n<tr>\r\n<td>\r\n<table border=\"1\" cellpadding=\"3\" "
         "cellspacing=\"3\">\r\n<tr>\r\n<th>Ad Name</th>\r\n<th>Start Date</th>\r\n<th>End "
         "Date</th>\r\n<th>Impressions</th>\r\n<th>Click Thrus</th>\r\n</tr>";
}

// The arguments are the finished cell texts. The line break before each closing cell tag is part
// of the exact comparison.
std::string Row(const std::string& name, const std::string& start, const std::string& end,
                const std::string& impressions, const std::string& clicks) {
  return "\r\n<tr>\r\n<td>" + name + "\r\n</td>\r\n<td>" + start + "\r\n</td>\r\n<td>" + end +
         "\r\n</td>\r\n<td align=\"right\">" + impressions + "\r\n</td>\r\n<td align=\"right\">" +
         clicks + "\r\n</td>\r\n</tr>";
}

const char kEnd[] = "\r\n</table>\r\n</td></tr>\r\n</table>";

// The page is compared as a whole, so this covers selection, order, encoding and number format at
// once.
TEST_F(StatisticsTest, ListsEveryAdOfTheClientInStoreOrderWithNamesEncoded) {
  Ad first;
  first.client = "A&B <Co>";
  first.name = "Spring <b>sale</b>";
  first.impressions = 12345;
  first.clickThrus = 7;
  // The copy keeps the client but is inactive, which shows that the report does not leave out
  // inactive ads.
  Ad off = first;
  off.name = "Off";
  off.active = false;
  off.impressions = -3;
  off.clickThrus = 0;
  off.startDate = 2452279;
  off.endDate = 2452279;
  Ad other;
  other.client = "Someone else";
  AddAd(first);
  // Another client's ad sits between the two matching ones, so a report that ignored the criteria
  // would show three rows.
  AddAd(other);
  AddAd(off);
  std::string page;
  ASSERT_EQ(RunTag({{"mode", "clientStats"}, {"client", "A&B <Co>"}}, &page), kVOKOk);
  // The first ad keeps the default dates of Ad, which is where Dec 22, 2023 and Jan 11, 2024 come
  // from.
  EXPECT_EQ(page, Heading("A&amp;B &lt;Co&gt;") +
                      Row("Spring &lt;b&gt;sale&lt;/b&gt;", "Dec 22, 2023", "Jan 11, 2024", "12345",
                          "7") +
                      Row("Off", "Jan 5, 2002", "Jan 5, 2002", "-3", "0") + kEnd);
}

// The client is present but empty, which differs from leaving it out. The upper-case mode also
// checks that modes match regardless of case.
TEST_F(StatisticsTest, AnEmptyClientListsEveryAd) {
  Ad a;
  a.client = "One";
  a.name = "a";
  Ad b;
  b.client = "Two";
  b.name = "b";
  AddAd(a);
  AddAd(b);
  std::string page;
  ASSERT_EQ(RunTag({{"mode", "CLIENTSTATS"}, {"client", ""}}, &page), kVOKOk);
  EXPECT_EQ(page, Heading("") + Row("a", "Dec 22, 2023", "Jan 11, 2024", "0", "0") +
                      Row("b", "Dec 22, 2023", "Jan 11, 2024", "0", "0") + kEnd);
}

TEST_F(StatisticsTest, WritesNothingForAnUnknownClientOrAMissingParameter) {
  // One ad is stored so that the empty page results from the client not matching, not from an
  // empty database.
  AddAd(Ad());
  std::string page;
  EXPECT_EQ(RunTag({{"mode", "clientStats"}, {"client", "Nobody"}}, &page), kVOKOk);
  EXPECT_EQ(page, "");
  // An unknown client is no error, so the host gets no report. The missing parameter below gives
  // exactly one.
  EXPECT_TRUE(host_.reports().empty());
  EXPECT_EQ(RunTag({{"mode", "clientStats"}}, &page), kVOKResultMissingParameter);
  EXPECT_EQ(page, "");
  ASSERT_EQ(host_.reports().size(), 1u);
  EXPECT_EQ(host_.reports()[0].first,
            "An &lt;vokBannerAd&gt; tag was found but it is missing its &quot;client&quot; "
            "parameter.");
}

}  // namespace
}  // namespace bannerad_test
