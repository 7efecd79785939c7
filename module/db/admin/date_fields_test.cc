// Tests of the date boxes' checks: the day numbers they give and the errors
// they report, in order.
#include "db/admin/date_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datetime/calendar.h"
#include "support/test_host.h"

namespace {

// Gives texts for month, day and year to ReadDateFields and compares the reported titles, the
// failure code and the day number. The titles are compared as a list, so both their number and
// their order count. Two shorter tests check the advice texts and that an accepted date leaves an
// earlier failure code in place.
constexpr char kMonth[] = "The specified numeric month was invalid.";
constexpr char kDay[] = "The specified numeric day was invalid.";
constexpr char kYear[] = "The specified numeric year was invalid.";
constexpr char kIncomplete[] = "The specified date was incomplete.";

// One posted date and what must come of it; an empty error list means that the date is accepted or
// wholly empty.
struct DateCase {
  const char* month;
  const char* day;
  const char* year;
  std::int32_t dayNumber;  // checked only when no error is expected
  std::vector<std::string> errors;
};

TEST(ReadDateFieldsTest, ChecksEachPartAndReportsInOrder) {
  // February always allows 29 days, so 2/29/2001 passes and gives the day number of March 1. A
  // month of -1 becomes a huge unsigned number and fails the check against 12, while "March" reads
  // as 0 and makes the date incomplete.
  const DateCase cases[] = {
      {"12", "31", "2002", 2452639, {}},
      {"2", "29", "2001", DayNumberFromDate(3, 1, 2001), {}},
      {"2", "29", "2004", DayNumberFromDate(2, 29, 2004), {}},
      {"2", "30", "2004", 0, {kDay}},
      {"4", "30", "2002", DayNumberFromDate(4, 30, 2002), {}},
      {"4", "31", "2002", 0, {kDay}},
      {"1", "1", "1", DayNumberFromDate(1, 1, 1), {}},
      {"1", "1", "10000", DayNumberFromDate(1, 1, 10000), {}},
      {"1", "1", "10001", 0, {kYear}},
      {"12.9", "1", "2002", DayNumberFromDate(12, 1, 2002), {}},
      {" 3", "1", "2002", DayNumberFromDate(3, 1, 2002), {}},
      {"March", "1", "2002", 0, {kIncomplete}},
      {"13", "32", "2002", 0, {kMonth, kDay}},
      {"13", "32", "99999", 0, {kMonth, kDay, kYear}},
      {"-1", "1", "2002", 0, {kMonth}},
      {"1", "-1", "2002", 0, {kDay}},
      {"0", "5", "2002", 0, {kIncomplete}},
      {"0", "0", "0", 0, {}},
      {"", "", "", 0, {}},
      {"1e30", "1", "2002", 0, {kIncomplete}},
  };
  for (const DateCase& c : cases) {
    // A new host for each case keeps the reports of one date out of the next.
    vok_test::TestHost host;
    VOKCode failure = 0;
    const std::int32_t dayNumber = ReadDateFields(host.context(), c.month, c.day, c.year, &failure);
    const std::string where = std::string(c.month) + "/" + c.day + "/" + c.year;
    std::vector<std::string> titles;
    for (const auto& report : host.reports()) titles.push_back(report.first);
    EXPECT_EQ(titles, c.errors) << where;
    if (c.errors.empty()) {
      EXPECT_EQ(failure, 0u) << where;
      EXPECT_EQ(dayNumber, c.dayNumber) << where;
    } else {
      EXPECT_EQ(failure, static_cast<VOKCode>(kVOKResultGeneral)) << where;
    }
  }
}

TEST(ReadDateFieldsTest, AdviceNamesThePartToCorrect) {
  vok_test::TestHost host;
  VOKCode failure = 0;
  ReadDateFields(host.context(), "13", "1", "2002", &failure);
  // Uses the same host again, so this report comes second in the list.
  ReadDateFields(host.context(), "1", "", "", &failure);
  ASSERT_EQ(host.reports().size(), 2u);
  EXPECT_EQ(host.reports()[0].second, "Please specify a valid numeric month.");
  EXPECT_EQ(host.reports()[1].second, "Please specify all parts of the date.");
}

TEST(ReadDateFieldsTest, LeavesAnEarlierFailureAlone) {
  vok_test::TestHost host;
  VOKCode failure = kVOKResultInvalid;
  // A valid date is used because a refused one would overwrite the code.
  ReadDateFields(host.context(), "1", "2", "2003", &failure);
  EXPECT_EQ(failure, static_cast<VOKCode>(kVOKResultInvalid));
}

}  // namespace
