// The SVG line chart: scaling to the plot and escaping of its texts.
#include "site/line_chart.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

TEST(LineChartTest, SeriesAreScaledToTheirOwnAxisAndTextsAreEscaped) {
  // 800 x 320 with margins 60/60/20/60: the plot is 680 x 240 from (60, 20).
  std::string svg = LineChartSvg(
      {"d1", "d2", "d3"},
      {{"Views <all>", "#111", {0, 50, 100}, false}, {"Clicks", "#222", {4, 0, 2}, true}}, 800,
      320);
  EXPECT_NE(svg.find("points=\"60,260 400,140 740,20\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("points=\"60,68 400,260 740,164\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("Views &lt;all&gt;"), std::string::npos);
  EXPECT_EQ(svg.find("<all>"), std::string::npos);
  EXPECT_NE(svg.find(">100</text>"), std::string::npos);  // left axis top
  EXPECT_NE(svg.find(">5</text>"), std::string::npos);    // right axis top: 4 rounded up
}

}  // namespace
}  // namespace vokhost
