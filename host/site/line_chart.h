// A line chart drawn as SVG, for the host's statistics pages.
#ifndef VOKHOST_SITE_LINE_CHART_H_
#define VOKHOST_SITE_LINE_CHART_H_

#include <string>
#include <vector>

namespace vokhost {

struct ChartSeries {
  std::string name;
  std::string color;           // a CSS colour such as "#1f77b4"
  std::vector<double> values;  // one per label; negative values are drawn as 0
  bool right_axis = false;     // scaled on an axis of its own at the right
};

// An SVG element (inline in HTML) with one polyline per series over the
// labels, axes from 0 to a rounded maximum with ticks, the first and last
// labels (and some between) under the x axis, and a legend. Texts are
// escaped.
std::string LineChartSvg(const std::vector<std::string>& labels,
                         const std::vector<ChartSeries>& series, int width = 760, int height = 320);

}  // namespace vokhost

#endif  // VOKHOST_SITE_LINE_CHART_H_
