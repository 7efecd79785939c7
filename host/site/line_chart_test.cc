// The SVG chart: one panel per series scaled to its own whole-number axis,
// a dot on every value, and escaping of its texts.
#include "site/line_chart.h"

#include <gtest/gtest.h>

#include <regex>

namespace vokhost {
namespace {

TEST(LineChartTest, EachSeriesHasAPanelOfItsOwnAndTextsAreEscaped) {
  // 800 x 320 with margins 60/20/24/30 and 34 between panels: two panels of
  // 720 x 116, from (60, 24) and (60, 174).
  std::string svg = LineChartSvg(
      {"d1", "d2", "d3"}, {{"Views <all>", "#111", {0, 50, 100}}, {"Clicks", "#222", {4, 0, 2}}},
      800, 320);
  EXPECT_NE(svg.find("points=\"60,140 420,82 780,24\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("points=\"60,174 420,290 780,232\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("Views &lt;all&gt;"), std::string::npos);
  EXPECT_EQ(svg.find("<all>"), std::string::npos);
  EXPECT_NE(svg.find(">100</text>"), std::string::npos);  // the views' axis top
  EXPECT_NE(svg.find(">4</text>"), std::string::npos);    // the clicks' axis top
}

TEST(LineChartTest, OneDayShowsEverySeriesOnWholeNumberTicks) {
  std::string svg = LineChartSvg({"2027-01-02"},
                                 {{"Impressions", "#111", {3}}, {"Clicks", "#222", {1}}}, 800, 320);
  EXPECT_NE(svg.find("<circle cx=\"420\" cy=\"24\" r=\"3\"/>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("<circle cx=\"420\" cy=\"174\" r=\"3\"/>"), std::string::npos) << svg;
  EXPECT_FALSE(std::regex_search(svg, std::regex(">[0-9]+\\.[0-9]+</text>"))) << svg;
  EXPECT_NE(svg.find(">1</text>"), std::string::npos);
  EXPECT_NE(svg.find("2027-01-02"), std::string::npos);
}

}  // namespace
}  // namespace vokhost
